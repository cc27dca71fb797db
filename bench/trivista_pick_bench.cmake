# The viewer's pick beside VTK's vtkCellPicker on the same mesh (VTK only in this benchmark:
# libvtk9-dev; without it only our times are reported). Run under a display (xvfb-run).
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(trivista_pick_bench PRIVATE trivista trivista_ui volume Qt6::Gui Qt6::OpenGL Qt6::Widgets
                      OpenGL::GL)
kestrano_bench_vtk(trivista_pick_bench CommonCore CommonDataModel RenderingCore RenderingOpenGL2)
