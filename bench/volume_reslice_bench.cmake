# Image lists cut from a volume beside ITK's ResampleImageFilter with a nearest-neighbour
# interpolator (ITK only in this benchmark; without it that case is skipped) and beside a plain
# strided copy loop.
target_link_libraries(volume_reslice_bench PRIVATE volume)
find_package(ITK QUIET COMPONENTS ITKCommon ITKImageGrid ITKImageFunction ITKTransform)
if(ITK_FOUND)
  target_include_directories(volume_reslice_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(volume_reslice_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(volume_reslice_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: volume_reslice_bench runs without its ITK case")
endif()
