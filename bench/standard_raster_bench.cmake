# The picture decoders on the heavy cases their unit tests keep small: many-scan progressive JPEG
# files (made with libjpeg by the test support), tall narrow PNG files, and the peak memory of a
# decode into a texture's order.
find_package(ZLIB REQUIRED)
target_link_libraries(standard_raster_bench PRIVATE standard kestrano_testing ZLIB::ZLIB)
