# What every road reads of a file after its parse, on files whose values the parse leaves in the
# file (holes of sparse files), beside DCMTK's loadFile, dcmdump and dcmconv; files written by the
# test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_value_roads_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_value_roads_bench PRIVATE dicom quordcmtk standard stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_value_roads_bench kestrano_data)
