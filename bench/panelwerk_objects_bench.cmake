# The 2D viewer's paint with 50 closed splines of 200 points beside the same paint without objects,
# on a CT written with the DICOM test fixtures. Run under a display (xvfb-run).
find_package(DCMTK REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(panelwerk_objects_bench PRIVATE kestrano_testing)
target_link_libraries(panelwerk_objects_bench PRIVATE panelwerk dicom standard ${KESTRANO_DCMTK_LIBS} OpenGL::GL)
add_dependencies(panelwerk_objects_bench kestrano_data)
