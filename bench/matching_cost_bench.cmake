# The 3D/3D similarity cost's own mutual information (one Evaluate, six parameters, steps 1) beside
# ITK's Mattes mutual-information metric with an Euler transform (ITK only in this benchmark;
# without it the case is skipped).
target_link_libraries(matching_cost_bench PRIVATE matching)
kestrano_bench_itk(matching_cost_bench ITKCommon ITKMetricsv4 ITKTransform ITKImageFunction)
