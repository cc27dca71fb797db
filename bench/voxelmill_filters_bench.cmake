# Voxelmill's recursive, separable and statistical filters beside ITK's RecursiveGaussianImageFilter
# (ITK only in this benchmark; without it those cases are skipped) and beside plain loops.
target_link_libraries(voxelmill_filters_bench PRIVATE voxelmill)
kestrano_bench_itk(voxelmill_filters_bench ITKCommon ITKSmoothing)
