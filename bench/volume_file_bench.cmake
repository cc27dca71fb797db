# The volume file, raw files and block means beside plain stdio and, for the block means, ITK's
# BinShrinkImageFilter (ITK only in this benchmark; without it that case is skipped).
target_link_libraries(volume_file_bench PRIVATE volume)
find_package(ITK QUIET COMPONENTS ITKCommon ITKImageGrid)
if(ITK_FOUND)
  target_include_directories(volume_file_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(volume_file_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(volume_file_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: volume_file_bench runs without its ITK case")
endif()
