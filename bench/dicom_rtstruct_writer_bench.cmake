# The RT Structure Set writer beside DCMTK writing the same structure set; slices written with the
# DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_rtstruct_writer_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_rtstruct_writer_bench PRIVATE dicom quordcmtk standard stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_rtstruct_writer_bench kestrano_data)
