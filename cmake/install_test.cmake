# Installs the build tree into a scratch prefix, checks the installed layout, then configures, builds
# and runs a host program against it through find_package(Kestrano).
# -D BUILD_DIR, SOURCE_DIR, SCRATCH, GENERATOR, CXX, BUILD_TYPE, SANITIZE, GUI, DICOM_FILE
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

include(GNUInstallDirs)
set(expected
  ${CMAKE_INSTALL_INCLUDEDIR}/Dicom/dcm_struct.h ${CMAKE_INSTALL_INCLUDEDIR}/Maths/mth_matrix.h
  ${CMAKE_INSTALL_LIBDIR}/libdicom.so ${CMAKE_INSTALL_LIBDIR}/libvolume.so
  ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrano/KestranoConfig.cmake
  ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrano/KestranoConfigVersion.cmake
  ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrano/KestranoTargets.cmake
  ${CMAKE_INSTALL_LIBDIR}/kestrano/dicom.dat ${CMAKE_INSTALL_LIBDIR}/kestrano/dcmtk.dic)
if(GUI)
  list(APPEND expected ${CMAKE_INSTALL_BINDIR}/kestrano ${CMAKE_INSTALL_LIBDIR}/kestrano/kestrano
       ${CMAKE_INSTALL_LIBDIR}/kestrano/quorvel.sqlite ${CMAKE_INSTALL_INCLUDEDIR}/Panelwerk/viewer2d.h
       ${CMAKE_INSTALL_INCLUDEDIR}/StdForms/std_qt_dialogs.h
       ${CMAKE_INSTALL_INCLUDEDIR}/Trivista/v3d_viewer.h ${CMAKE_INSTALL_INCLUDEDIR}/Tinkerkit/numedit.h
       ${CMAKE_INSTALL_INCLUDEDIR}/Nucleform/ipg_i_roi.h ${CMAKE_INSTALL_INCLUDEDIR}/Plugform/idb_i_bmp2dcm.h
       ${CMAKE_INSTALL_LIBDIR}/qt6/plugins/designer/libpanelwerk_designer.so
       ${CMAKE_INSTALL_LIBDIR}/qt6/plugins/designer/libtrivista_designer.so
       ${CMAKE_INSTALL_LIBDIR}/qt6/plugins/designer/libtinkerkit_designer.so)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
run("configuring the host program" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/cmake/install_test_host -B ${SCRATCH}/host
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run("building the host program" ${CMAKE_COMMAND} --build ${SCRATCH}/host)
run("the host program" ${SCRATCH}/host/host ${DICOM_FILE} ${SCRATCH}/volume.3dv)
message(STATUS "${last_output}")

# The installed program, reached through its link in bin, and the plugins find every library they
# need from where they were installed (their run paths), not from the build tree.
if(GUI)
  # Started through the link (the loader's view of a real start; ldd would take the link's folder).
  run("the program's libraries" ${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1
      ${prefix}/${CMAKE_INSTALL_BINDIR}/kestrano)
  set(program_libraries "${last_output}")
  run("the plugin's libraries" ldd ${prefix}/${CMAKE_INSTALL_LIBDIR}/qt6/plugins/designer/libtrivista_designer.so)
  foreach(listing program_libraries last_output)
    if(${listing} MATCHES "not found" OR ${listing} MATCHES "${BUILD_DIR}/bin/")
      message(FATAL_ERROR "an installed binary does not find its libraries where they were installed:\n${${listing}}")
    endif()
  endforeach()
endif()
