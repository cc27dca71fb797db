# Voxelmill's convolution and transformations beside ITK's convolution and resampling filters (ITK
# only in this benchmark; without it those cases are skipped) and beside a plain row copy.
target_link_libraries(voxelmill_bench PRIVATE voxelmill)
find_package(ITK QUIET COMPONENTS ITKCommon ITKConvolution ITKImageGrid ITKTransform ITKImageFunction)
if(ITK_FOUND)
  target_include_directories(voxelmill_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(voxelmill_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(voxelmill_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: voxelmill_bench runs without its ITK cases")
endif()
