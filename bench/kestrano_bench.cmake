# The workstation's tag grid and "Open Directory" beside DCMTK reading the same files, and the
# timed start-up run (kestrano_startup: start to main window, "Open File" of CT_small.dcm to its
# first frame). Run both under a display (xvfb-run).
find_package(DCMTK REQUIRED)
target_link_libraries(kestrano_bench PRIVATE kestrano_testing)
target_link_libraries(kestrano_bench PRIVATE kestrano_app stdforms_testing ${KESTRANO_DCMTK_LIBS})
target_compile_definitions(kestrano_bench PRIVATE KESTRANO_PYDICOM_FILES="${KESTRANO_PYDICOM_FILES}")
add_dependencies(kestrano_bench kestrano_data quorvel_db)

add_executable(kestrano_startup ${CMAKE_CURRENT_SOURCE_DIR}/kestrano_startup.cpp)
target_link_libraries(kestrano_startup PRIVATE kestrano_app)
target_compile_definitions(kestrano_startup PRIVATE KESTRANO_PYDICOM_FILES="${KESTRANO_PYDICOM_FILES}")
add_dependencies(kestrano_startup kestrano_data quorvel_db)
