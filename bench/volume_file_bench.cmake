# The volume file, raw files and block means beside plain stdio and, for the block means, ITK's
# BinShrinkImageFilter (ITK only in this benchmark; without it that case is skipped).
target_link_libraries(volume_file_bench PRIVATE volume)
kestrano_bench_itk(volume_file_bench ITKCommon ITKImageGrid)
