# The volume renderer beside VTK's vtkFixedPointVolumeRayCastMapper (VTK only in this benchmark:
# libvtk9-dev; without it only our times are reported). Run under Xvfb: VTK renders off screen.
target_link_libraries(volume_render_bench PRIVATE volume stdforms)
kestrano_bench_vtk(volume_render_bench CommonCore CommonDataModel RenderingCore RenderingVolume
                   RenderingOpenGL2 RenderingVolumeOpenGL2)
