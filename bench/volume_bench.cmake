# The voxel store beside the standard library and, for the inverse-distance sampler, ITK's linear
# interpolator (ITK only in this benchmark; without it that case is skipped).
target_link_libraries(volume_bench PRIVATE volume)
find_package(ITK QUIET COMPONENTS ITKCommon ITKImageFunction)
if(ITK_FOUND)
  target_include_directories(volume_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(volume_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(volume_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: volume_bench runs without its ITK case")
endif()
