# Image files opened through the image model beside DCMTK doing the same job; the files are written
# with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_struct_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_struct_bench PRIVATE dicom standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_struct_bench kestrano_data)
