# Region growing and local Hölder exponents beside OpenCV's floodFill and boxFilter on the same slice
# (OpenCV only in this benchmark; without it the program times ours alone).
target_link_libraries(pixelmill_region_bench PRIVATE pixelmill)
kestrano_bench_opencv(pixelmill_region_bench imgproc core)
