# The workstation's raw import, resizing and saving, and fusion navigation beside fread with a plain
# display loop, cv::resize with DCMTK writing, and a single-image paint. Run under a display
# (xvfb-run): the fusion case paints the viewer.
if(NOT TARGET kestrano_app)
  set_target_properties(kestrano_workstation_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
find_package(DCMTK REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_sources(kestrano_workstation_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests/fixtures.cpp)
target_include_directories(kestrano_workstation_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests)
target_link_libraries(kestrano_workstation_bench PRIVATE kestrano_app stdforms_testing ${KESTRANO_DCMTK_LIBS}
                      OpenGL::GL)
kestrano_bench_opencv(kestrano_workstation_bench imgproc core)
add_dependencies(kestrano_workstation_bench kestrano_data)
