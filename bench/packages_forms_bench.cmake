# The packages' dialog forms beside plain dialogs holding as many plain widgets.
target_link_libraries(packages_forms_bench PRIVATE nucleform plugform Qt6::Test Qt6::OpenGLWidgets)
