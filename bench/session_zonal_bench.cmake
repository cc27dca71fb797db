# The prostate session's chainette maps beside a plain per-pixel bisection of the catenary.
target_link_libraries(session_zonal_bench PRIVATE session dicom pixelmill stdforms)
