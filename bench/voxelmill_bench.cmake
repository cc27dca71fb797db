# Voxelmill's convolution and transformations beside ITK's convolution and resampling filters (ITK
# only in this benchmark; without it those cases are skipped) and beside a plain row copy.
target_link_libraries(voxelmill_bench PRIVATE voxelmill)
kestrano_bench_itk(voxelmill_bench ITKCommon ITKConvolution ITKImageGrid ITKTransform ITKImageFunction)
