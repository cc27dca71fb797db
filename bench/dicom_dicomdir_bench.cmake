# DICOMDIR creation and reading back over folders of small images, beside DCMTK's DICOMDIR interface
# and pydicom's FileSet (a child of the distribution's Python); files written with the test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_dicomdir_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_dicomdir_bench PRIVATE dicom quordcmtk standard stdforms ${KESTRANO_DCMTK_LIBS})
