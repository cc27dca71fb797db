# Native multi-frame layouts loaded through the image model beside DCMTK's own read of every frame;
# the files are written with DCMTK.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_multiframe_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_multiframe_bench PRIVATE dicom quordcmtk standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_multiframe_bench kestrano_data)
