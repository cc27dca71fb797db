# The anonymisation beside a DCMTK loop that sets the same elements and saves each file, and the
# tag search's reading of a file beside DCMTK reading it up to its pixel data; the tag editor's
# opening beside DCMTK dumping the same file.
find_package(DCMTK REQUIRED)
target_link_libraries(kestrano_dialogs_bench PRIVATE kestrano_testing)
target_link_libraries(kestrano_dialogs_bench PRIVATE kestrano_app ${KESTRANO_DCMTK_LIBS})
add_dependencies(kestrano_dialogs_bench kestrano_data quorvel_db)
