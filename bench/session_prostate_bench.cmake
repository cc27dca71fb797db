# The prostate session beside the same Volume, Voxelmill and Pixelmill calls made directly; the MR
# files are written with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(session_prostate_bench PRIVATE kestrano_testing)
target_link_libraries(session_prostate_bench PRIVATE session volume voxelmill pixelmill dicom stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(session_prostate_bench kestrano_data)
