# The own DICOM writer's Save beside DCMTK building the same data set and saving it.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_writer_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_writer_bench PRIVATE dicom standard ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_writer_bench kestrano_data)
