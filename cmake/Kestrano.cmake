# Helpers shared by every deliverable folder.

include(GNUInstallDirs)

# Installed beside other packages, every file carries the project's name: the libraries are
# libkestrano_<target>.so with the ABI version in their SONAME (a 0.x release may change the ABI at
# each minor version), the public headers lie in include/kestrano/<Name>/ (included as
# <Name/header.h>), the Designer plugins are libkestrano_<package>_designer.so.
set(KESTRANO_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(KESTRANO_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/kestrano)

# kestrano_soname(<out-var> <target>): the SONAME of a Kestrano library, the name it is opened by.
function(kestrano_soname out target)
  set(${out} ${CMAKE_SHARED_LIBRARY_PREFIX}kestrano_${target}${CMAKE_SHARED_LIBRARY_SUFFIX}.${KESTRANO_SOVERSION}
      PARENT_SCOPE)
endfunction()

# The names host programs link against (Kestrano::<Name>), by target.
set(KESTRANO_EXPORT_NAMES
  maths=Maths standard=Standard tabulor=Tabulor stdforms=StdForms stdforms_qt=StdFormsQt quordcmtk=QuorDcmtk
  dicom=Dicom pixelmill=Pixelmill volume=Volume voxelmill=Voxelmill session=Session matching=Matching
  panelwerk=Panelwerk trivista=Trivista trivista_ui=TrivistaUi tinkerkit=Tinkerkit nucleform=Nucleform
  plugform=Plugform)

# The screens that windowed tests take turns on, for CTest. By default one, the display CTest was
# started with (under xvfb-run, say); scripts/test.sh starts one virtual X server per core and hands
# CTest its own list with --resource-spec-file. The test programs' entry point switches to the screen
# they were given.
set(KESTRANO_SCREENS_FILE ${CMAKE_BINARY_DIR}/screens.json)
file(WRITE ${KESTRANO_SCREENS_FILE}
     "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"screens\": [{\"id\": \"inherited\", \"slots\": 1}]}]}\n")
set(CTEST_RESOURCE_SPEC_FILE ${KESTRANO_SCREENS_FILE})

# kestrano_header_check(<target> <include dirs...>)
# Every public header compiles on its own: with the tests, each header in the folders gets a
# translation unit that includes it and nothing else, compiled (once, in the default build) against
# <target>'s include paths and flags, so a header that leans on what its users include first breaks
# the build.
function(kestrano_header_check target)
  if(NOT KESTRANO_TESTS)
    return()
  endif()
  set(generated "")
  foreach(dir ${ARGN})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)
    foreach(rel ${headers})
      set(file ${CMAKE_CURRENT_BINARY_DIR}/header_check/${target}/${rel}.cpp)
      # Rewritten only when it changes, so an unchanged header's check is not rebuilt.
      file(CONFIGURE OUTPUT ${file} CONTENT "#include \"${rel}\"\n" @ONLY)
      list(APPEND generated ${file})
    endforeach()
  endforeach()
  if(NOT generated)
    return()
  endif()
  add_library(${target}_header_check OBJECT ${generated})
  target_link_libraries(${target}_header_check PRIVATE ${target})
endfunction()

# kestrano_library(<target> [QT] [SOURCES ...] [LINKS libs...] [PRIVATE_LINKS libs...]
#                  [INCLUDES dirs...])
# A shared library from <folder>/src/**/*.cpp (sub-folders by concern; private headers are included
# by their path below src/) with public headers in <folder>/include (and INCLUDES,
# folders of further public headers). QT runs moc and rcc on it. It is installed with its headers
# and exported as Kestrano::<Name>.
function(kestrano_library target)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LINKS;PRIVATE_LINKS;INCLUDES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  if(NOT srcs)
    return()  # a deliverable folder that holds no code yet
  endif()
  add_library(${target} SHARED ${srcs})
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_include_directories(${target} PUBLIC $<INSTALL_INTERFACE:${KESTRANO_INCLUDE_INSTALL_DIR}>)
  set(include_dirs ${ARG_INCLUDES})
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
    list(PREPEND include_dirs ${CMAKE_CURRENT_SOURCE_DIR}/include)  # a deliverable all in ui/ has none
  endif()
  foreach(dir ${include_dirs})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
    install(DIRECTORY ${dir}/ DESTINATION ${KESTRANO_INCLUDE_INSTALL_DIR} COMPONENT Development
            FILES_MATCHING PATTERN "*.h")
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  if(ARG_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
  kestrano_header_check(${target} ${include_dirs})
  set(export_name "")
  foreach(pair ${KESTRANO_EXPORT_NAMES})
    if(pair MATCHES "^${target}=(.*)$")
      set(export_name ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT export_name)
    message(FATAL_ERROR "kestrano_library(${target}): no exported name in KESTRANO_EXPORT_NAMES")
  endif()
  # The SONAME is libkestrano_<target>.so.<ABI version>, the name kestrano_soname gives: the Dicom
  # bridge opens the toolkit wrapper by it, which finds the copy already loaded.
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name} OUTPUT_NAME kestrano_${target}
                        VERSION ${PROJECT_VERSION} SOVERSION ${KESTRANO_SOVERSION})
  add_library(Kestrano::${export_name} ALIAS ${target})
  install(TARGETS ${target} EXPORT KestranoTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
endfunction()

# kestrano_jumbo_sources(<out-var> <target> <sources...>)
# Test sources compiled several to a translation unit: most of a test file's compile time is spent
# on the headers it shares with its neighbours (GoogleTest, Qt, the oracles' templates), so a
# folder's test files are compiled together, a few at a time. The generated files include the
# sources by their path below tests/ (an include folder of the test program), so they read the same
# in every clone and the compiler cache hits across clones. A file that needs moc, or that lies
# outside tests/, is compiled on its own.
set(KESTRANO_JUMBO_BATCH 8 CACHE STRING "Test source files per generated translation unit")
function(kestrano_jumbo_sources out target)
  set(tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set(alone "")
  set(folders "")
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${tests_dir} ${src})
    file(STRINGS ${src} needs_moc REGEX "Q_OBJECT|#include \".*\\.moc\"")
    if(rel MATCHES "^\\.\\./" OR needs_moc)
      list(APPEND alone ${src})
      continue()
    endif()
    get_filename_component(folder ${rel} DIRECTORY)
    string(MAKE_C_IDENTIFIER "f_${folder}" key)
    list(APPEND folders ${key})
    list(APPEND files_${key} ${rel})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(generated "")
  foreach(key ${folders})
    list(LENGTH files_${key} count)
    # Batches of even size; neighbours by name, which share the most, stay together.
    math(EXPR batches "(${count} + ${KESTRANO_JUMBO_BATCH} - 1) / ${KESTRANO_JUMBO_BATCH}")
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
    set(index 0)
    foreach(rel ${files_${key}})
      math(EXPR batch "${index} / ${size}")
      string(APPEND content_${key}_${batch} "#include \"${rel}\"\n")
      math(EXPR index "${index} + 1")
    endforeach()
    math(EXPR last "${batches} - 1")
    foreach(batch RANGE ${last})
      set(file ${CMAKE_CURRENT_BINARY_DIR}/jumbo/${target}_${key}_${batch}.cpp)
      # Rewritten only when its list changes, so an unchanged batch is not rebuilt.
      file(CONFIGURE OUTPUT ${file} CONTENT "${content_${key}_${batch}}" @ONLY)
      list(APPEND generated ${file})
    endforeach()
  endforeach()
  set(${out} ${generated} ${alone} PARENT_SCOPE)
endfunction()

# kestrano_tests(<target> [QT] [OWN_MAIN] [SOURCES ...] LINKS ...)
# One GoogleTest executable per deliverable. Tests are discovered when CTest runs, so GUI tests
# list themselves under the same display as they run.
function(kestrano_tests target)
  if(NOT KESTRANO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT;OWN_MAIN" "" "SOURCES;LINKS" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT srcs)
    return()
  endif()
  foreach(lib ${ARG_LINKS})
    if(NOT TARGET ${lib} AND NOT lib MATCHES "::")
      return()  # the library under test holds no code yet
    endif()
  endforeach()
  if(KESTRANO_JUMBO_TESTS)
    kestrano_jumbo_sources(srcs ${target} ${srcs})
  endif()
  add_executable(${target} ${srcs})
  # Each test runs in a process of its own, and a position-independent test program spends up to
  # half of its start-up applying millions of relocations (the sanitizers' check sites): a test
  # program is linked at a fixed address instead.
  target_link_options(${target} PRIVATE -no-pie)
  # Test helpers are included by their path below tests/.
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  if(ARG_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    # The windowed tests' entry point keeps Mesa's driver loaded until the leak check has run.
    find_file(KESTRANO_MESA_DRIVER swrast_dri.so PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib/dri
              NO_DEFAULT_PATH)
    if(KESTRANO_MESA_DRIVER)
      target_compile_definitions(${target} PRIVATE KESTRANO_MESA_DRIVER="${KESTRANO_MESA_DRIVER}")
    endif()
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  endif()
  if(ARG_OWN_MAIN)
    target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${target} PRIVATE KESTRANO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${target} kestrano_data)
  # CTest runs each test suite (the tests of one TEST/TEST_F name) in a process of its own: a
  # sanitised test process spends a third of a second loading and relocating the libraries and
  # checking for leaks at exit, more than most tests take. The suites are listed when CTest runs
  # (cmake/test_suites.cmake), so windowed programs list them under the display they run on.
  # Windowed tests capture the screen: each holds a screen of its own while it runs (see
  # KESTRANO_SCREENS_FILE), so no window of a test running beside it lands in its screenshot.
  # Every suite has a time limit, so a hang fails it instead of holding the whole run.
  # Windowed tests render with Mesa's software rasteriser on the calling thread: no rasteriser
  # threads are left running when the leak checker stops the process at exit.
  set(props "LABELS \"${target}\" TIMEOUT 480")
  if(ARG_QT)
    string(APPEND props " RESOURCE_GROUPS \"screens:1\" ENVIRONMENT \"LP_NUM_THREADS=0\"")
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(KESTRANO_SUITES_PROGRAM \"$<TARGET_FILE:${target}>\")
set(KESTRANO_SUITES_LIST \"${CMAKE_CURRENT_BINARY_DIR}/${target}_suite_names.cmake\")
set(KESTRANO_SUITES_DIR \"${KESTRANO_BIN_DIR}\")
set(KESTRANO_SUITES_PROPERTIES [=[${props}]=])
include(\"${CMAKE_SOURCE_DIR}/cmake/test_suites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# kestrano_fuzzer(<target> SOURCES ... LINKS ...): a libFuzzer target, built only with KESTRANO_FUZZ.
function(kestrano_fuzzer target)
  if(NOT KESTRANO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()

# kestrano_designer_plugin(<target> SOURCES ... LINKS ...)
# A component package's Qt Designer plugin, built into <bin>/plugins/designer so that Designer and
# QUiLoader find it with QT_PLUGIN_PATH=<bin>/plugins. It finds the package's libraries relative to
# itself: a plugin copied away from them fails to load, with the loader's message.
function(kestrano_designer_plugin target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE designer_support ${ARG_LINKS})
  set_target_properties(${target} PROPERTIES AUTOMOC ON OUTPUT_NAME kestrano_${target}
    LIBRARY_OUTPUT_DIRECTORY ${KESTRANO_BIN_DIR}/plugins/designer
    # Two folders up in the build (<bin>/plugins/designer), three when installed beside Qt's own
    # plugins (<libdir>/qt6/plugins/designer).
    INSTALL_RPATH "$ORIGIN/../..;$ORIGIN/../../..")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qt6/plugins/designer COMPONENT Designer)
endfunction()

# kestrano_designer_tests(<target> PLUGINS <plugin targets> [LINKS ...])
# The windowed tests of Designer plugins: the plugins are loaded from the build's plugin folder,
# never linked; the common checks come from the designer_testing library (stdforms/designer), the
# screen captures and the entry point from testing/.
function(kestrano_designer_tests target)
  cmake_parse_arguments(ARG "" "" "PLUGINS;LINKS" ${ARGN})
  kestrano_tests(${target} QT OWN_MAIN LINKS designer_testing kestrano_testing_qt kestrano_testing_window_main
                 ${ARG_LINKS})
  if(NOT TARGET ${target})
    return()
  endif()
  target_compile_definitions(${target} PRIVATE KESTRANO_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
  add_dependencies(${target} ${ARG_PLUGINS} designer_plugin_probe)
endfunction()
