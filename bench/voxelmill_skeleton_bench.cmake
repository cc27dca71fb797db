# Voxelmill's skeleton beside ITK's distance maps (ITK only in this benchmark; without it those
# cases are skipped). The tree of tubes comes from the shared test helpers (testing/volume).
target_link_libraries(voxelmill_skeleton_bench PRIVATE voxelmill kestrano_testing_volume)
kestrano_bench_itk(voxelmill_skeleton_bench ITKCommon ITKDistanceMap)
