# Trivista's pixel conversions, resampling and PNG loading beside plain loops, OpenCV's cvtColor and
# resize (INTER_NEAREST) and Qt's QImage reading the same file; large JPEG files (made by the test
# support's libjpeg writer) loaded beside libjpeg's own decoding of them.
target_link_libraries(trivista_image_bench PRIVATE trivista Qt6::Gui kestrano_testing)
kestrano_bench_opencv(trivista_image_bench imgproc core)
