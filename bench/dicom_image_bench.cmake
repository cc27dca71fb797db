# The image model's hot paths beside plain loops over the same data.
target_link_libraries(dicom_image_bench PRIVATE dicom)
