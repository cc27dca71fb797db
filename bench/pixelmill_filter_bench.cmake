# Pixelmill's median (code 505) and weighted squeeze box filter (code 519) beside OpenCV's medianBlur
# on the same image (OpenCV only in this benchmark; without it the program does not build its peers).
target_link_libraries(pixelmill_filter_bench PRIVATE pixelmill)
find_path(KESTRANO_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(KESTRANO_OPENCV_CORE opencv_core)
find_library(KESTRANO_OPENCV_IMGPROC opencv_imgproc)
if(KESTRANO_OPENCV_INCLUDE AND KESTRANO_OPENCV_CORE AND KESTRANO_OPENCV_IMGPROC)
  target_include_directories(pixelmill_filter_bench SYSTEM PRIVATE ${KESTRANO_OPENCV_INCLUDE})
  target_link_libraries(pixelmill_filter_bench PRIVATE ${KESTRANO_OPENCV_IMGPROC} ${KESTRANO_OPENCV_CORE})
  target_compile_definitions(pixelmill_filter_bench PRIVATE KESTRANO_HAVE_OPENCV=1)
else()
  message(STATUS "OpenCV imgproc not found: pixelmill_filter_bench runs without its peers")
endif()
