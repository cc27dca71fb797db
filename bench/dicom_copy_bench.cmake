# What a saved copy of an image holds (the copy's read, the save, the anonymised save) beside the
# conversion and dcmconv, on files whose long values are holes of sparse files or real texts; files
# written by the test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_copy_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_copy_bench PRIVATE dicom quordcmtk standard stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_copy_bench kestrano_data)
