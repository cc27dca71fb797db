# Installs the build tree into a scratch prefix, checks the installed layout, then configures, builds
# and runs a host program against it through find_package(Kestrano).
# With -D MODE=names it only installs and checks that every installed file carries the project's name.
# -D BUILD_DIR, SOURCE_DIR, SCRATCH, LIBDIR, INCLUDEDIR, BINDIR, GENERATOR, CXX, BUILD_TYPE, SANITIZE, GUI, DICOM_FILE, SOVERSION, MODE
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

# The build's install folders, relative to the prefix.
set(lib ${LIBDIR})
set(include ${INCLUDEDIR}/kestrano)
set(bin ${BINDIR})

# Installed beside other packages, every file carries the project's name: a folder of its own, or
# a file name that starts with it.
if(MODE STREQUAL "names")
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  if(NOT installed)
    message(FATAL_ERROR "nothing was installed into ${prefix}")
  endif()
  set(outside "")
  foreach(file ${installed})
    if(NOT file MATCHES "^(${include}|${lib}/kestrano|${lib}/cmake/Kestrano)/"
       AND NOT file MATCHES "^(${lib}|${lib}/qt6/plugins/designer)/libkestrano_[a-z_]+\\.so(\\.[0-9.]+)?$"
       AND NOT file STREQUAL "${bin}/kestrano")
      list(APPEND outside ${file})
    endif()
  endforeach()
  if(outside)
    list(JOIN outside "\n  " outside)
    message(FATAL_ERROR "installed under names that are not the project's own:\n  ${outside}")
  endif()
  return()
endif()

# The libraries under their SONAME (libkestrano_<name>.so.<ABI version>) with the link name beside.
set(expected
  ${include}/Dicom/dcm_struct.h ${include}/Maths/mth_matrix.h ${include}/QuorDcmtk/quordcmtk_library.h
  ${lib}/libkestrano_dicom.so ${lib}/libkestrano_dicom.so.${SOVERSION} ${lib}/libkestrano_volume.so.${SOVERSION}
  ${lib}/libkestrano_quordcmtk.so.${SOVERSION}
  ${lib}/cmake/Kestrano/KestranoConfig.cmake ${lib}/cmake/Kestrano/KestranoConfigVersion.cmake
  ${lib}/cmake/Kestrano/KestranoTargets.cmake ${lib}/kestrano/dicom.dat ${lib}/kestrano/dcmtk.dic)
if(GUI)
  list(APPEND expected ${bin}/kestrano ${lib}/kestrano/kestrano ${lib}/kestrano/quorvel.sqlite
       ${include}/Panelwerk/viewer2d.h ${include}/StdForms/std_qt_dialogs.h ${include}/Trivista/v3d_viewer.h
       ${include}/Tinkerkit/numedit.h ${include}/Nucleform/ipg_i_roi.h ${include}/Plugform/idb_i_bmp2dcm.h
       ${lib}/qt6/plugins/designer/libkestrano_panelwerk_designer.so
       ${lib}/qt6/plugins/designer/libkestrano_trivista_designer.so
       ${lib}/qt6/plugins/designer/libkestrano_tinkerkit_designer.so)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# A host program that loads the libraries asks for them by their SONAME.
run("reading the library's SONAME" objdump -p ${prefix}/${lib}/libkestrano_dicom.so.${SOVERSION})
if(NOT last_output MATCHES "SONAME +libkestrano_dicom\\.so\\.${SOVERSION}\n")
  message(FATAL_ERROR "libkestrano_dicom's SONAME is not libkestrano_dicom.so.${SOVERSION}:\n${last_output}")
endif()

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
      ${prefix}/${bin}/kestrano)
  set(program_libraries "${last_output}")
  run("the plugin's libraries" ldd ${prefix}/${lib}/qt6/plugins/designer/libkestrano_trivista_designer.so)
  foreach(listing program_libraries last_output)
    if(${listing} MATCHES "not found" OR ${listing} MATCHES "${BUILD_DIR}/bin/")
      message(FATAL_ERROR "an installed binary does not find its libraries where they were installed:\n${${listing}}")
    endif()
  endforeach()
endif()
