# Image lists cut from a volume beside ITK's ResampleImageFilter with a nearest-neighbour
# interpolator (ITK only in this benchmark; without it that case is skipped) and beside a plain
# strided copy loop.
target_link_libraries(volume_reslice_bench PRIVATE volume)
kestrano_bench_itk(volume_reslice_bench ITKCommon ITKImageGrid ITKImageFunction ITKTransform)
