# Files of long sequences opened through the image model, DICOMDIR files made XML and data sets
# de-identified, beside DCMTK's own parse (and XML writer) of the same files; the files are written
# with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_long_sequences_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_long_sequences_bench PRIVATE dicom quordcmtk standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_long_sequences_bench kestrano_data)
