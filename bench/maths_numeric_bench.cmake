# Numerical methods of Maths beside their peers: FFTW for the 2-D FFT, the standard library for
# sorting and selection.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
target_link_libraries(maths_numeric_bench PRIVATE maths PkgConfig::FFTW3)
