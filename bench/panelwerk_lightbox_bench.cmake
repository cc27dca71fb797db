# The light box's page turn and image list, and the volume slice viewer's slice bar, each beside
# the calls they are built from, on 512 x 512 CTs. Run under a display (xvfb-run).
find_package(DCMTK REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(panelwerk_lightbox_bench PRIVATE kestrano_testing)
target_link_libraries(panelwerk_lightbox_bench PRIVATE panelwerk volume dicom standard stdforms ${KESTRANO_DCMTK_LIBS}
                      OpenGL::GL)
add_dependencies(panelwerk_lightbox_bench kestrano_data)
