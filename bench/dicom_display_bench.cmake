# The display build beside DCMTK's DicomImage windowing of the same CT file, written with the DICOM
# test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_display_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_display_bench PRIVATE dicom standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_display_bench kestrano_data)
