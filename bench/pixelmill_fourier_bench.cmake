# Pixelmill's Fourier components and wavelet passes beside OpenCV's dft and magnitude on the same
# image (OpenCV only in this benchmark; without it the program runs without its peer cases).
target_link_libraries(pixelmill_fourier_bench PRIVATE pixelmill)
find_path(KESTRANO_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4)
find_library(KESTRANO_OPENCV_CORE opencv_core)
if(KESTRANO_OPENCV_INCLUDE AND KESTRANO_OPENCV_CORE)
  target_include_directories(pixelmill_fourier_bench SYSTEM PRIVATE ${KESTRANO_OPENCV_INCLUDE})
  target_link_libraries(pixelmill_fourier_bench PRIVATE ${KESTRANO_OPENCV_CORE})
  target_compile_definitions(pixelmill_fourier_bench PRIVATE KESTRANO_HAVE_OPENCV=1)
else()
  message(STATUS "OpenCV core not found: pixelmill_fourier_bench runs without its peers")
endif()
