# The 2D viewer's window change and render beside a plain texture upload and quad in the same
# OpenGL context, on a CT written with the DICOM test fixtures. Run under a display (xvfb-run).
find_package(DCMTK REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(panelwerk_viewer_bench PRIVATE kestrano_testing)
target_link_libraries(panelwerk_viewer_bench PRIVATE panelwerk dicom standard ${KESTRANO_DCMTK_LIBS} OpenGL::GL)
add_dependencies(panelwerk_viewer_bench kestrano_data)
