# Voxelmill's recursive, separable and statistical filters beside ITK's RecursiveGaussianImageFilter
# (ITK only in this benchmark; without it those cases are skipped) and beside plain loops.
target_link_libraries(voxelmill_filters_bench PRIVATE voxelmill)
find_package(ITK QUIET COMPONENTS ITKCommon ITKSmoothing)
if(ITK_FOUND)
  target_include_directories(voxelmill_filters_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(voxelmill_filters_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(voxelmill_filters_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: voxelmill_filters_bench runs without its ITK cases")
endif()
