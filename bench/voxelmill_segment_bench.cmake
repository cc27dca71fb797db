# Voxelmill's connected components, morphology, region growing and histogram beside ITK's
# ConnectedComponent, BinaryErode/Dilate and ConnectedThreshold filters (ITK only in this
# benchmark; without it those cases are skipped) and beside a plain counting loop.
target_link_libraries(voxelmill_segment_bench PRIVATE voxelmill)
kestrano_bench_itk(voxelmill_segment_bench ITKCommon ITKConnectedComponents ITKBinaryMathematicalMorphology ITKMathematicalMorphology ITKRegionGrowing)
