# Run by "cmake -P" right after a test program is linked (tarvix_test_groups): asks the
# program for its test functions, in the tests' environment, and writes their names, one a
# line, to the output file. Expects program, environment and output to be set.
#
# The file is replaced only by a complete list; when the program cannot list its functions,
# the old file is removed and the build fails, so ctest never runs a stale list.

file(REMOVE "${output}")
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
set(functions "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    string(APPEND functions "${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "${program} -functions printed a line that names no function: ${line}")
  endif()
endforeach()
if(functions STREQUAL "")
  message(FATAL_ERROR "${program} -functions listed no test function")
endif()
file(WRITE "${output}.new" "${functions}")
file(RENAME "${output}.new" "${output}")
