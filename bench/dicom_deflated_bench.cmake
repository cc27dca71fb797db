# Deflated data sets on every road (the image model, the folder scans, the anonymiser's read, the
# conversion, the DICOMDIR creation), beside DCMTK's load; files written with the deflate fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_deflated_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_deflated_bench PRIVATE dicom quordcmtk standard stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_deflated_bench kestrano_data)
