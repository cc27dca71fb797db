# The own DICOM writer's Save beside DCMTK building the same data set and saving it.
find_package(DCMTK REQUIRED)
target_sources(dicom_writer_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests/fixtures.cpp)
target_include_directories(dicom_writer_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests)
target_link_libraries(dicom_writer_bench PRIVATE dicom standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_writer_bench kestrano_data)
