# Included by CTest (see kestrano_tests): adds one test per GoogleTest suite of a test program, named
# "<program>.<suite>", so two programs may hold suites of one name without their tests colliding.
# In: KESTRANO_SUITES_PROGRAM, KESTRANO_SUITES_LIST (the cached list of suite names, rewritten when the
# program is newer), KESTRANO_SUITES_DIR (working folder), KESTRANO_SUITES_PROPERTIES (test
# properties). Only the names are cached: the properties are applied anew at every run, so a change
# to them needs no relink.
get_filename_component(program "${KESTRANO_SUITES_PROGRAM}" NAME)
if(NOT EXISTS "${KESTRANO_SUITES_LIST}" OR "${KESTRANO_SUITES_PROGRAM}" IS_NEWER_THAN "${KESTRANO_SUITES_LIST}")
  execute_process(COMMAND "${KESTRANO_SUITES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${KESTRANO_SUITES_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # A program that cannot list its tests fails as a test of its own, with its output, and is
    # listed again next time.
    add_test("${program}.ListsItsTests" "${KESTRANO_SUITES_PROGRAM}" --gtest_list_tests)
    cmake_language(EVAL CODE "set_tests_properties([=[${program}.ListsItsTests]=] PROPERTIES WORKING_DIRECTORY [=[${KESTRANO_SUITES_DIR}]=] ${KESTRANO_SUITES_PROPERTIES} TIMEOUT 60)")
    return()
  endif()
  set(suites "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suites start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); their
    # tests follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      string(APPEND suites "[=[${CMAKE_MATCH_1}]=] ")
    endif()
  endforeach()
  file(WRITE "${KESTRANO_SUITES_LIST}" "set(KESTRANO_SUITES ${suites})\n")
endif()
include("${KESTRANO_SUITES_LIST}")
foreach(suite IN LISTS KESTRANO_SUITES)
  add_test("${program}.${suite}" "${KESTRANO_SUITES_PROGRAM}" "--gtest_filter=${suite}.*")
  cmake_language(EVAL CODE "set_tests_properties([=[${program}.${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${KESTRANO_SUITES_DIR}]=] ${KESTRANO_SUITES_PROPERTIES})")
endforeach()
