# Common settings for the project's own targets. The decoder library is not ours and is
# built without them.

find_program(TARVIX_7ZZ 7zz)
if(NOT TARVIX_7ZZ)
  message(FATAL_ERROR "7zz was not found; run scripts/bootstrap first")
endif()

function(tarvix_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror=return-type)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_TO_ASCII QT_DEPRECATED_WARNINGS QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON)
endfunction()

# One static library of our own: name, Qt and other link dependencies after LINK.
function(tarvix_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  tarvix_target_defaults(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# One QtTest unit: tests/tst_<unit>.cpp. Each program makes its own sandbox (tests/support)
# before anything else, so it is safe to start by hand as well as under ctest. Each program
# among DEPENDS is known to the test as TARVIX_PROGRAM_<NAME IN CAPITALS> (its built path).
function(tarvix_add_test unit)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;LINK;DEPENDS" ${ARGN})
  add_executable(tst_${unit} tst_${unit}.cpp ${ARG_SOURCES})
  tarvix_target_defaults(tst_${unit})
  target_link_libraries(tst_${unit} PRIVATE tarvix_testsupport Qt5::Test ${ARG_LINK})
  foreach(dependency IN LISTS ARG_DEPENDS)
    if(NOT TARGET ${dependency})
      message(FATAL_ERROR "tarvix_add_test(${unit}): ${dependency} must be defined before the test")
    endif()
    get_target_property(type ${dependency} TYPE)
    if(type STREQUAL "EXECUTABLE")
      string(TOUPPER ${dependency} name)
      target_compile_definitions(tst_${unit} PRIVATE
        TARVIX_PROGRAM_${name}="$<TARGET_FILE:${dependency}>")
    endif()
  endforeach()
  if(ARG_DEPENDS)
    add_dependencies(tst_${unit} ${ARG_DEPENDS})
  endif()
  add_test(NAME ${unit} COMMAND tst_${unit})
  set_tests_properties(${unit} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# A helper program of the tests: tests/helpers/<name>.cpp.
function(tarvix_add_test_helper name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_executable(${name} helpers/${name}.cpp)
  tarvix_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
endfunction()
