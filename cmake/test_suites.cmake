# Included by CTest (see kestrano_tests): adds one test per GoogleTest suite of a test program.
# In: KESTRANO_SUITES_PROGRAM, KESTRANO_SUITES_LIST (the cached list, rewritten when the program
# is newer), KESTRANO_SUITES_DIR (working folder), KESTRANO_SUITES_PROPERTIES (test properties).
if(NOT EXISTS "${KESTRANO_SUITES_LIST}" OR "${KESTRANO_SUITES_PROGRAM}" IS_NEWER_THAN "${KESTRANO_SUITES_LIST}")
  execute_process(COMMAND "${KESTRANO_SUITES_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${KESTRANO_SUITES_DIR}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # A program that cannot list its tests fails as a test of its own, with its output, and is
    # listed again next time.
    get_filename_component(name "${KESTRANO_SUITES_PROGRAM}" NAME)
    add_test("${name}.ListsItsTests" "${KESTRANO_SUITES_PROGRAM}" --gtest_list_tests)
    set_tests_properties("${name}.ListsItsTests" PROPERTIES WORKING_DIRECTORY "${KESTRANO_SUITES_DIR}" TIMEOUT 60)
    return()
  endif()
  set(content "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # Suites start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); their
    # tests follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content "add_test([=[${suite}]=] \"${KESTRANO_SUITES_PROGRAM}\" [=[--gtest_filter=${suite}.*]=])\n"
             "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY \"${KESTRANO_SUITES_DIR}\" ${KESTRANO_SUITES_PROPERTIES})\n")
    endif()
  endforeach()
  file(WRITE "${KESTRANO_SUITES_LIST}" "${content}")
endif()
include("${KESTRANO_SUITES_LIST}")
