# Numerical methods of Maths beside their peers: FFTW (measured plans) for the 1-D and 2-D FFT, the
# standard library for sorting and selection; the cubic spline alone, for its order in n.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
target_link_libraries(maths_numeric_bench PRIVATE maths PkgConfig::FFTW3)
