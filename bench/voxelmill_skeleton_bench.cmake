# Voxelmill's skeleton beside ITK's distance maps (ITK only in this benchmark; without it those
# cases are skipped). The tree of tubes comes from the Voxelmill tests' helpers.
target_link_libraries(voxelmill_skeleton_bench PRIVATE voxelmill)
target_include_directories(voxelmill_skeleton_bench PRIVATE ${CMAKE_SOURCE_DIR}/voxelmill/tests)
find_package(ITK QUIET COMPONENTS ITKCommon ITKDistanceMap)
if(ITK_FOUND)
  target_include_directories(voxelmill_skeleton_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(voxelmill_skeleton_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(voxelmill_skeleton_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: voxelmill_skeleton_bench runs without its ITK cases")
endif()
