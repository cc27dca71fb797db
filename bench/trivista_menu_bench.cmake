# The 3D viewer's menus beside plain QMenus and QActions. Run under a display (xvfb-run).
target_link_libraries(trivista_menu_bench PRIVATE trivista_ui trivista Qt6::Widgets)
