# The workstation's raw import, resizing and saving, fusion navigation and the waits on small data
# (one file, the tag grid, a folder of 40 slices) beside fread with a plain display loop, cv::resize
# with DCMTK writing, a single-image paint and DCMTK loading, displaying and dumping the same files.
# Run under a display (xvfb-run): the viewer and the main window are painted.
if(NOT TARGET kestrano_app)
  set_target_properties(kestrano_workstation_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
find_package(DCMTK REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(kestrano_workstation_bench PRIVATE kestrano_testing)
target_link_libraries(kestrano_workstation_bench PRIVATE kestrano_app stdforms_testing ${KESTRANO_DCMTK_LIBS}
                      OpenGL::GL)
kestrano_bench_opencv(kestrano_workstation_bench imgproc core)
target_compile_definitions(kestrano_workstation_bench PRIVATE KESTRANO_PYDICOM_FILES="${KESTRANO_PYDICOM_FILES}")
add_dependencies(kestrano_workstation_bench kestrano_data quorvel_db)
