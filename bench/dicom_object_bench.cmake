# Drawn objects' masks, contour tracing and hit tests beside plain loops over the same data.
target_link_libraries(dicom_object_bench PRIVATE dicom)
