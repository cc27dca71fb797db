# The histogram control's loading and one cursor drag step on a 512 x 512 CT, beside IPG_HISTO
# and the two-threshold binarisation alone on the same image. Run under a display (xvfb-run).
find_package(DCMTK REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(panelwerk_histogram_bench PRIVATE kestrano_testing)
target_link_libraries(panelwerk_histogram_bench PRIVATE panelwerk pixelmill dicom standard ${KESTRANO_DCMTK_LIBS}
                      OpenGL::GL Qt6::Charts)
add_dependencies(panelwerk_histogram_bench kestrano_data)
