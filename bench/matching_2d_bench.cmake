# The 2D registration: one optical-flow pass beside one iteration of ITK's Demons filter, and one
# rigid cost evaluation beside ITK's Mattes mutual-information metric (ITK only in this benchmark;
# without it the cases are skipped).
target_link_libraries(matching_2d_bench PRIVATE matching stdforms_testing)
kestrano_bench_itk(matching_2d_bench ITKCommon ITKMetricsv4 ITKTransform ITKImageFunction ITKPDEDeformableRegistration
                   ITKRegistrationCommon ITKFiniteDifference)
