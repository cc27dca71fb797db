# Voxelmill's connected components, morphology, region growing and histogram beside ITK's
# ConnectedComponent, BinaryErode/Dilate and ConnectedThreshold filters (ITK only in this
# benchmark; without it those cases are skipped) and beside a plain counting loop.
target_link_libraries(voxelmill_segment_bench PRIVATE voxelmill)
find_package(ITK QUIET COMPONENTS ITKCommon ITKConnectedComponents ITKBinaryMathematicalMorphology
             ITKMathematicalMorphology ITKRegionGrowing)
if(ITK_FOUND)
  target_include_directories(voxelmill_segment_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(voxelmill_segment_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(voxelmill_segment_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: voxelmill_segment_bench runs without its ITK cases")
endif()
