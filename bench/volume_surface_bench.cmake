# The iso-surface extraction beside VTK's vtkMarchingCubes and vtkFlyingEdges3D (VTK only in this
# benchmark: libvtk9-dev; without it those cases are skipped).
target_link_libraries(volume_surface_bench PRIVATE volume stdforms)
kestrano_bench_vtk(volume_surface_bench CommonCore CommonDataModel FiltersCore)
