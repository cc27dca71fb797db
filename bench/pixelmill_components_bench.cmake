# Pixelmill's labelling and two-image statistics beside OpenCV's connectedComponentsWithStats and
# calcHist on the same images (OpenCV only in this benchmark; without it the program times ours alone).
target_link_libraries(pixelmill_components_bench PRIVATE pixelmill)
kestrano_bench_opencv(pixelmill_components_bench imgproc core)
