# Voxelmill's deformable surface: the 3D gradient vector flow beside ITK's
# GradientVectorFlowImageFilter (ITK only in this benchmark; without it that case is skipped) and
# the semi-implicit deformation beside the dense-inverse scheme.
target_link_libraries(voxelmill_surface_bench PRIVATE voxelmill dicom stdforms)
kestrano_bench_itk(voxelmill_surface_bench ITKCommon ITKImageGradient ITKImageFeature)
