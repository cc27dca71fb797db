# Pixelmill's resampling, histogram, convolution and morphology beside OpenCV's resize (INTER_AREA),
# calcHist, filter2D and erode / dilate on the same
# image (OpenCV only in this benchmark; without it the program does not build its peer cases).
target_link_libraries(pixelmill_bench PRIVATE pixelmill)
kestrano_bench_opencv(pixelmill_bench imgproc core)
