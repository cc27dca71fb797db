# The evidential segmentation session beside plain loops over the same pixel arrays and the direct
# volume resampling; the MR files are written with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(session_evidential_bench PRIVATE kestrano_testing)
target_link_libraries(session_evidential_bench PRIVATE session volume voxelmill dicom stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(session_evidential_bench kestrano_data)
