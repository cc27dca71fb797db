# VPG_STATISTIC2's least squares, mutual information and overlap measures beside ITK's mean-squares
# metric and label overlap filter (ITK only in this benchmark; without it those cases are skipped)
# and beside a plain joint-histogram loop.
target_link_libraries(voxelmill_statistic2_bench PRIVATE voxelmill)
kestrano_bench_itk(voxelmill_statistic2_bench ITKCommon ITKMetricsv4 ITKImageStatistics ITKTransform ITKImageFunction)
