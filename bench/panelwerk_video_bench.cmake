# Video recording from the test-pattern source beside plain writes of the same frames.
target_link_libraries(panelwerk_video_bench PRIVATE panelwerk standard)
