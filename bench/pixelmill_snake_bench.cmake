# The deformable contour on a session-sized slice (no peer: no well-known library runs this snake).
target_link_libraries(pixelmill_snake_bench PRIVATE pixelmill)
