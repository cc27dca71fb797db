# The session XML document read and written, beside pugixml parsing or building and saving the same
# tree (plus the image loads); images written with the DICOM test fixtures.
find_package(DCMTK REQUIRED)
find_package(pugixml REQUIRED)
target_link_libraries(session_xml_bench PRIVATE kestrano_testing)
target_link_libraries(session_xml_bench PRIVATE session dicom stdforms pugixml::pugixml ${KESTRANO_DCMTK_LIBS})
add_dependencies(session_xml_bench kestrano_data)
