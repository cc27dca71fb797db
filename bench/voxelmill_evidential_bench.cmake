# Voxelmill's evidential segmentation beside a plain loop of mass products.
target_link_libraries(voxelmill_evidential_bench PRIVATE voxelmill stdforms)
