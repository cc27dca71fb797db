# The RBF, GWM hole filling and direct DW passes of the ultrasound volumes beside nanoflann's radius
# searches over the frames' pixels and ITK's median filter (both in this benchmark only; without
# ITK the median case times ours alone).
target_link_libraries(volume_ultrasound_bench PRIVATE volume kestrano_testing_volume)
kestrano_bench_itk(volume_ultrasound_bench ITKCommon ITKSmoothing)
