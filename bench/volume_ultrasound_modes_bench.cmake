# The grey-level ultrasound reconstruction beside plain loops of the same work on raw arrays.
target_link_libraries(volume_ultrasound_modes_bench PRIVATE volume)
target_include_directories(volume_ultrasound_modes_bench PRIVATE ${CMAKE_SOURCE_DIR}/volume/tests)
