# The voxel store beside the standard library and, for the inverse-distance sampler, ITK's linear
# interpolator (ITK only in this benchmark; without it that case is skipped).
target_link_libraries(volume_bench PRIVATE volume)
kestrano_bench_itk(volume_bench ITKCommon ITKImageFunction)
