# Header, pixel and series loads through the toolkit bridge and wrapper beside DCMTK; the slices are written
# with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_load_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_load_bench PRIVATE dicom quordcmtk standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_load_bench kestrano_data)
