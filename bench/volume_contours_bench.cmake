# The structure volumes' hot paths beside OpenCV's labelling and plain loops of the same work
# (OpenCV only in this benchmark; without it the labelling is timed alone).
target_link_libraries(volume_contours_bench PRIVATE volume kestrano_testing_volume)
kestrano_bench_opencv(volume_contours_bench imgproc core)
