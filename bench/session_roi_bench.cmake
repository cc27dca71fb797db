# OsiriX ROI files and the session statistics export, beside pugixml and IPG_STATISTIC1 alone.
find_package(pugixml REQUIRED)
target_link_libraries(session_roi_bench PRIVATE session pixelmill dicom stdforms pugixml::pugixml)
