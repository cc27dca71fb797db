# The image model's hot paths beside plain loops over the same data, and picture import beside
# libjpeg's own decoding of files made by the test support's libjpeg writer.
target_link_libraries(dicom_image_bench PRIVATE dicom kestrano_testing)
