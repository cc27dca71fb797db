# ICP, ICP+TPS and the spline resampling of Matching beside nanoflann (closest points; without it
# the ICP case is skipped) and Eigen.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
target_link_libraries(matching_points_bench PRIVATE matching Eigen3::Eigen)
find_path(KESTRANO_NANOFLANN_INCLUDE nanoflann.hpp)
if(KESTRANO_NANOFLANN_INCLUDE)
  target_include_directories(matching_points_bench SYSTEM PRIVATE ${KESTRANO_NANOFLANN_INCLUDE})
  target_compile_definitions(matching_points_bench PRIVATE KESTRANO_HAVE_NANOFLANN=1)
else()
  message(STATUS "nanoflann not found: matching_points_bench runs without its ICP case")
endif()
