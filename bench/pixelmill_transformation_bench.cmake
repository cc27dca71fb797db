# Pixelmill's rigid transformation (code 603) beside OpenCV's warpAffine (nearest) and its Hough
# transform (code 605) beside OpenCV's HoughLines, on the same pixels (OpenCV only in this
# benchmark; without it the program does not build its peers).
target_link_libraries(pixelmill_transformation_bench PRIVATE pixelmill)
kestrano_bench_opencv(pixelmill_transformation_bench core imgproc)
