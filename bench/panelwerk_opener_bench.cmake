# The DICOMDIR export and the series opener beside plain copies and plain image loads; the files
# are written with the DICOM fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(panelwerk_opener_bench PRIVATE kestrano_testing)
target_link_libraries(panelwerk_opener_bench PRIVATE panelwerk dicom standard stdforms_testing ${KESTRANO_DCMTK_LIBS})
add_dependencies(panelwerk_opener_bench kestrano_data quorvel_db)
