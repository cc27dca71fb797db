# The image, volume and kinetic models beside the plain OpenGL calls on the same data, in one
# offscreen compatibility-profile context, and the volume model's mesh beside VTK's
# vtkPolyDataMapper (VTK only in this benchmark: libvtk9-dev; without it that case is skipped).
# Run under a display (xvfb-run).
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(trivista_model_bench PRIVATE trivista dicom Qt6::Gui Qt6::OpenGL Qt6::Widgets OpenGL::GL)
kestrano_bench_vtk(trivista_model_bench CommonCore CommonDataModel RenderingCore RenderingOpenGL2)
