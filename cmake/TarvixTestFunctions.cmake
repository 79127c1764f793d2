# Run by "cmake -P" right after a test program is linked (tarvix_test_per_function): asks the
# program for its test functions and writes one ctest entry per function, <unit>.<function>,
# into the entries file. Expects unit, program, command (the entry's command line, ending
# with the program), environment, timeout and entries to be set.
#
# The entries file is replaced only by a complete list; when the program cannot list its
# functions, the old file is removed and the build fails, so ctest never runs a stale list.

file(REMOVE "${entries}")
# The program makes its own sandbox before it answers, like every run of it.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env ${environment} "${program}" -functions
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${program} -functions failed (${result}):\n${errors}")
endif()

string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(functions)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    list(APPEND functions "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${program} -functions printed a line that names no function: ${line}")
  endif()
endforeach()
if(NOT functions)
  message(FATAL_ERROR "${program} -functions listed no test function")
endif()

set(text "")
foreach(function IN LISTS functions)
  set(name "${unit}.${function}")
  string(APPEND text
    "add_test([==[${name}]==]")
  foreach(argument IN LISTS command)
    string(APPEND text " [==[${argument}]==]")
  endforeach()
  string(APPEND text " [==[${function}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout} ENVIRONMENT [==[${environment}]==])\n")
endforeach()
file(WRITE "${entries}.new" "${text}")
file(RENAME "${entries}.new" "${entries}")
