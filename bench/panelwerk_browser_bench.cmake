# The study browser's search and tree beside the model's scan alone, and the SQLite query and grid
# beside plain SQLite and a plain QTableWidget fill; the files are written with the DICOM fixtures.
find_package(DCMTK REQUIRED)
find_package(SQLite3 REQUIRED)
target_link_libraries(panelwerk_browser_bench PRIVATE kestrano_testing)
target_link_libraries(panelwerk_browser_bench PRIVATE panelwerk dicom standard stdforms_testing stdforms_qt
                      SQLite::SQLite3 ${KESTRANO_DCMTK_LIBS})
add_dependencies(panelwerk_browser_bench kestrano_data quorvel_db)
