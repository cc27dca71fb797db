# The matrix benchmark runs Eigen beside MTH_MATRIX on the same matrices.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
target_link_libraries(maths_matrix_bench PRIVATE maths Eigen3::Eigen)
