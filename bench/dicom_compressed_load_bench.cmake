# Compressed multi-frame files loaded through the image model, beside DCMTK's own decode of the same
# files; the files are written by DCMTK's command-line encoders and OpenJPEG (the test fixtures).
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_compressed_load_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_compressed_load_bench PRIVATE dicom quordcmtk standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_compressed_load_bench kestrano_data)
