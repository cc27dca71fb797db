# The 3D viewer's paint and AddImage beside plain OpenGL in the viewer's own context; the slices
# are written with the DICOM test fixtures. Run under a display (xvfb-run).
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(DCMTK REQUIRED)
target_link_libraries(trivista_viewer_bench PRIVATE kestrano_testing)
target_link_libraries(trivista_viewer_bench PRIVATE trivista_ui trivista dicom volume Qt6::Gui Qt6::OpenGL
                      Qt6::Widgets Qt6::Test OpenGL::GL ${KESTRANO_DCMTK_LIBS})
add_dependencies(trivista_viewer_bench kestrano_data)
