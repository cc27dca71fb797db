# VPG_STATISTIC1's co-occurrence matrix, box counting, window moments and local Hölder coefficients
# beside ITK's co-occurrence, mean and noise filters (ITK only in this benchmark; without it those
# cases are skipped) and beside plain loops.
target_link_libraries(voxelmill_statistic1_bench PRIVATE voxelmill)
kestrano_bench_itk(voxelmill_statistic1_bench ITKCommon ITKStatistics ITKSmoothing ITKImageFilterBase)
