# The study browser model: the folder scan beside a DCMTK header loop, the history file, and the
# image list sort; the files are written with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
target_link_libraries(dicom_browser_bench PRIVATE kestrano_testing)
target_link_libraries(dicom_browser_bench PRIVATE dicom standard stdforms ${KESTRANO_DCMTK_LIBS})
add_dependencies(dicom_browser_bench kestrano_data)
