# The 3D viewer's screenshot, video and kinetic volumes beside plain OpenGL, QImage and the AVI
# writer on the same data. Run under a display (xvfb-run).
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(trivista_export_bench PRIVATE trivista trivista_ui volume standard Qt6::Gui Qt6::OpenGL
                      Qt6::Widgets OpenGL::GL)
