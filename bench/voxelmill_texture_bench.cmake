# VPG_TEXTURE's Haralick features beside a dense transcription, VPG_WAVELET's transform and à trous
# decomposition (timed as whole processes beside pywt and scipy) and the frame's peak memory.
target_link_libraries(voxelmill_texture_bench PRIVATE voxelmill)
