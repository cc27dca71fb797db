# Mtc_Register (rigid, mutual information) beside ITK's ImageRegistrationMethodv4, and one elastic
# deformation beside a memcpy of the voxels (ITK only in the first case; without it that case is
# skipped).
target_link_libraries(matching_register_bench PRIVATE matching)
kestrano_bench_itk(matching_register_bench ITKCommon ITKMetricsv4 ITKOptimizersv4 ITKRegistrationMethodsv4
                   ITKTransform ITKImageFunction)
