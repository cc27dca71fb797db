# Region growing and local Hölder exponents beside OpenCV's floodFill and boxFilter on the same slice
# (OpenCV only in this benchmark; without it the program times ours alone).
target_link_libraries(pixelmill_region_bench PRIVATE pixelmill)
find_path(KESTRANO_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
find_library(KESTRANO_OPENCV_CORE opencv_core)
find_library(KESTRANO_OPENCV_IMGPROC opencv_imgproc)
if(KESTRANO_OPENCV_INCLUDE AND KESTRANO_OPENCV_CORE AND KESTRANO_OPENCV_IMGPROC)
  target_include_directories(pixelmill_region_bench SYSTEM PRIVATE ${KESTRANO_OPENCV_INCLUDE})
  target_link_libraries(pixelmill_region_bench PRIVATE ${KESTRANO_OPENCV_IMGPROC} ${KESTRANO_OPENCV_CORE})
  target_compile_definitions(pixelmill_region_bench PRIVATE KESTRANO_HAVE_OPENCV=1)
endif()
