# Pixelmill's resampling, histogram, convolution and morphology beside OpenCV's resize (INTER_AREA),
# calcHist, filter2D and erode / dilate on the same
# image (OpenCV only in this benchmark; without it the program does not build its peer cases).
target_link_libraries(pixelmill_bench PRIVATE pixelmill)
find_path(KESTRANO_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(KESTRANO_OPENCV_CORE opencv_core)
find_library(KESTRANO_OPENCV_IMGPROC opencv_imgproc)
if(KESTRANO_OPENCV_INCLUDE AND KESTRANO_OPENCV_CORE AND KESTRANO_OPENCV_IMGPROC)
  target_include_directories(pixelmill_bench SYSTEM PRIVATE ${KESTRANO_OPENCV_INCLUDE})
  target_link_libraries(pixelmill_bench PRIVATE ${KESTRANO_OPENCV_IMGPROC} ${KESTRANO_OPENCV_CORE})
  target_compile_definitions(pixelmill_bench PRIVATE KESTRANO_HAVE_OPENCV=1)
else()
  message(STATUS "OpenCV imgproc not found: pixelmill_bench runs without its peers")
endif()
