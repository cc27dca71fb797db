# Voxelmill's skeleton beside ITK's distance maps (ITK only in this benchmark; without it those
# cases are skipped). The tree of tubes comes from the Voxelmill tests' helpers.
target_link_libraries(voxelmill_skeleton_bench PRIVATE voxelmill)
target_include_directories(voxelmill_skeleton_bench PRIVATE ${CMAKE_SOURCE_DIR}/voxelmill/tests)
kestrano_bench_itk(voxelmill_skeleton_bench ITKCommon ITKDistanceMap)
