# The own RT parser and the contours drawn onto their images, beside DCMTK's load of the same file
# and the load of the same slices as images, and every road that opens a structure set (the Open
# Dicom-RT road is the Session's); files written with the DICOM test fixtures and by hand.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_rtstruct_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_rtstruct_bench PRIVATE session dicom quordcmtk standard stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_rtstruct_bench kestrano_data)
