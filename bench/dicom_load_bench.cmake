# The header load through the toolkit bridge beside DCMTK's own loadFile; the slices are written
# with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_sources(dicom_load_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests/fixtures.cpp)
target_include_directories(dicom_load_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests)
target_link_libraries(dicom_load_bench PRIVATE dicom standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_load_bench kestrano_data)
