# The selection grid's cell writes and header sort beside QTableWidget's own on the same texts.
# Run under a display (xvfb-run) or with QT_QPA_PLATFORM=offscreen.
target_link_libraries(panelwerk_grid_bench PRIVATE panelwerk Qt6::Widgets)
