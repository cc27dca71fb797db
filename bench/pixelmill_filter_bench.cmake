# Pixelmill's median (code 505) and weighted squeeze box filter (code 519) beside OpenCV's medianBlur
# on the same image (OpenCV only in this benchmark; without it the program does not build its peers).
target_link_libraries(pixelmill_filter_bench PRIVATE pixelmill)
kestrano_bench_opencv(pixelmill_filter_bench imgproc core)
