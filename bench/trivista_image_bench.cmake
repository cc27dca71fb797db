# Trivista's pixel conversions, resampling and PNG loading beside plain loops, OpenCV's cvtColor and
# resize (INTER_NEAREST) and Qt's QImage reading the same file.
target_link_libraries(trivista_image_bench PRIVATE trivista Qt6::Gui)
kestrano_bench_opencv(trivista_image_bench imgproc core)
