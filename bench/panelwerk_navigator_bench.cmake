# The three-plane navigator's drag step and its series loading, beside the display builds, view
# paints, file loading, volume building and reslicing they are made of. Run under a display
# (xvfb-run).
find_package(DCMTK REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(panelwerk_navigator_bench PRIVATE kestrano_testing)
target_link_libraries(panelwerk_navigator_bench PRIVATE panelwerk volume dicom standard ${KESTRANO_DCMTK_LIBS}
                      OpenGL::GL)
add_dependencies(panelwerk_navigator_bench kestrano_data)
