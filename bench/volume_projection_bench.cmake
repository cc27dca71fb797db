# Projections beside a plain max pass; oblique reslicing beside ITK's ResampleImageFilter (ITK only
# in this benchmark; without it those cases are skipped).
target_link_libraries(volume_projection_bench PRIVATE volume)
find_package(ITK QUIET COMPONENTS ITKCommon ITKImageGrid ITKImageFunction ITKTransform)
if(ITK_FOUND)
  target_include_directories(volume_projection_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(volume_projection_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(volume_projection_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: volume_projection_bench runs without its ITK cases")
endif()
