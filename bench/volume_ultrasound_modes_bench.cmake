# The grey-level ultrasound reconstruction beside plain loops of the same work on raw arrays.
target_link_libraries(volume_ultrasound_modes_bench PRIVATE volume kestrano_testing_volume)
