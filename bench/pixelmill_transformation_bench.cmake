# Pixelmill's rigid transformation (code 603) beside OpenCV's warpAffine (nearest) and its Hough
# transform (code 605) beside OpenCV's HoughLines, on the same pixels (OpenCV only in this
# benchmark; without it the program does not build its peers).
target_link_libraries(pixelmill_transformation_bench PRIVATE pixelmill)
find_path(KESTRANO_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(KESTRANO_OPENCV_CORE opencv_core)
find_library(KESTRANO_OPENCV_IMGPROC opencv_imgproc)
if(KESTRANO_OPENCV_INCLUDE AND KESTRANO_OPENCV_CORE AND KESTRANO_OPENCV_IMGPROC)
  target_include_directories(pixelmill_transformation_bench SYSTEM PRIVATE ${KESTRANO_OPENCV_INCLUDE})
  target_link_libraries(pixelmill_transformation_bench PRIVATE ${KESTRANO_OPENCV_IMGPROC} ${KESTRANO_OPENCV_CORE})
  target_compile_definitions(pixelmill_transformation_bench PRIVATE KESTRANO_HAVE_OPENCV=1)
else()
  message(STATUS "OpenCV imgproc not found: pixelmill_transformation_bench runs without its peers")
endif()
