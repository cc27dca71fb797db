# Volumes from DICOM series, their DICOM export and the fusion, beside DCMTK (the series and the
# export) and ITK's ResampleImageFilter (the fusion; ITK only in this benchmark, that case is
# skipped without it).
find_package(DCMTK REQUIRED)
target_link_libraries(volume_dicom_bench PRIVATE volume ${KESTRANO_DCMTK_LIBS})
# The image model reads its dictionary and element table beside the executable.
add_dependencies(volume_dicom_bench kestrano_data)
find_package(ITK QUIET COMPONENTS ITKCommon ITKImageFunction ITKImageGrid)
if(ITK_FOUND)
  target_include_directories(volume_dicom_bench SYSTEM PRIVATE ${ITK_INCLUDE_DIRS})
  target_link_libraries(volume_dicom_bench PRIVATE ${ITK_LIBRARIES})
  target_compile_definitions(volume_dicom_bench PRIVATE KESTRANO_HAVE_ITK=1)
else()
  message(STATUS "ITK not found: volume_dicom_bench runs without its ITK case")
endif()
