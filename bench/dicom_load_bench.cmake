# Header, pixel and series loads through the toolkit bridge and wrapper beside DCMTK; the slices are written
# with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_sources(dicom_load_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests/fixtures.cpp)
target_include_directories(dicom_load_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests)
target_link_libraries(dicom_load_bench PRIVATE dicom quordcmtk standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_load_bench kestrano_data)
