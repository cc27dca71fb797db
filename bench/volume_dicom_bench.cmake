# Volumes from DICOM series, their DICOM export and the fusion, beside DCMTK (the series and the
# export) and ITK's ResampleImageFilter (the fusion; ITK only in this benchmark, that case is
# skipped without it).
find_package(DCMTK REQUIRED)
target_link_libraries(volume_dicom_bench PRIVATE volume ${KESTRANO_DCMTK_LIBS})
# The image model reads its dictionary and element table beside the executable.
add_dependencies(volume_dicom_bench kestrano_data)
kestrano_bench_itk(volume_dicom_bench ITKCommon ITKImageFunction ITKImageGrid)
