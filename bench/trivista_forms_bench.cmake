# The 3D viewer's redraw of an image model after a window change beside the same work done
# directly in the viewer's OpenGL context, on a CT written with the DICOM test fixtures. Run under
# a display (xvfb-run).
find_package(DCMTK REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(trivista_forms_bench PRIVATE kestrano_testing)
target_link_libraries(trivista_forms_bench PRIVATE trivista_ui trivista panelwerk dicom standard ${KESTRANO_DCMTK_LIBS}
                      Qt6::Widgets OpenGL::GL)
add_dependencies(trivista_forms_bench kestrano_data)
