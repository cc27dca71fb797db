# The DICOMDIR export and the series opener beside plain copies and plain image loads; the files
# are written with the DICOM fixtures.
find_package(DCMTK REQUIRED)
target_sources(panelwerk_opener_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests/fixtures.cpp)
target_include_directories(panelwerk_opener_bench PRIVATE ${CMAKE_SOURCE_DIR}/dicom/tests)
target_link_libraries(panelwerk_opener_bench PRIVATE panelwerk dicom standard stdforms_testing ${KESTRANO_DCMTK_LIBS})
add_dependencies(panelwerk_opener_bench kestrano_data quorvel_db)
