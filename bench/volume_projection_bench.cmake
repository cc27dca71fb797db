# Projections beside a plain max pass; oblique reslicing beside ITK's ResampleImageFilter (ITK only
# in this benchmark; without it those cases are skipped).
target_link_libraries(volume_projection_bench PRIVATE volume)
kestrano_bench_itk(volume_projection_bench ITKCommon ITKImageGrid ITKImageFunction ITKTransform)
