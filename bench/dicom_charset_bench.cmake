# The text conversion of data sets by their character sets, and long text values left in the file,
# on the roads that read a header, beside DCMTK's load; files written by hand.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_charset_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_charset_bench PRIVATE dicom quordcmtk standard stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_charset_bench kestrano_data)
