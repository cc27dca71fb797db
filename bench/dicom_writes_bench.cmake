# The writes of files whose elements stand where DCMTK's writes walked them again and again (the
# conversion, the save, the element write, a copy's data set, the DICOMDIR creation over a bare data
# set), beside DCMTK's own conversion; files written with the deflate fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_writes_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_writes_bench PRIVATE quordcmtk standard ${KESTRANO_DCMTK_LIBS})
