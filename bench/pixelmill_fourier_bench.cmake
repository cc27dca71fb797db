# Pixelmill's Fourier components and wavelet passes beside OpenCV's dft and magnitude on the same
# image (OpenCV only in this benchmark; without it the program runs without its peer cases).
target_link_libraries(pixelmill_fourier_bench PRIVATE pixelmill)
kestrano_bench_opencv(pixelmill_fourier_bench core)
