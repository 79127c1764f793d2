# Common settings for the project's own targets. The decoder library is not ours and is
# built without them (only the sanitizers reach it, in a sanitizer tree).

find_program(TARVIX_7ZZ 7zz)
if(NOT TARVIX_7ZZ)
  message(FATAL_ERROR "7zz was not found; run scripts/bootstrap first")
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer for a tree of its own (scripts/test makes
# build-asan with it). The tests then run with these options and the leak suppressions of
# tests/sanitizers; the decoder library is instrumented too (cmake/LzmaSdk.cmake).
# Allocations are traced with the sanitizer's own fast unwinder: our code keeps its frame
# pointers, and a suppressed leak's allocating library is the frame right above the
# allocator, so reports and suppressions stay exact while the suite runs a quarter faster.
option(TARVIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(TARVIX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)
set(TARVIX_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")

function(tarvix_sanitize target)
  if(TARVIX_SANITIZE)
    target_compile_options(${target} PRIVATE ${TARVIX_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${TARVIX_SANITIZER_FLAGS})
  endif()
endfunction()

function(tarvix_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror=return-type)
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_TO_ASCII QT_DEPRECATED_WARNINGS QT_DISABLE_DEPRECATED_BEFORE=0x050F00)
  set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON)
  tarvix_sanitize(${target})
endfunction()

# The environment every test runs in: windows off screen, and the sanitizers' settings when
# the tree is built with them.
set(TARVIX_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
if(TARVIX_SANITIZE)
  list(APPEND TARVIX_TEST_ENVIRONMENT ${TARVIX_SANITIZER_ENVIRONMENT})
endif()
set(TARVIX_TEST_TIMEOUT 300)

function(tarvix_test_environment test)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${TARVIX_TEST_ENVIRONMENT}")
endfunction()

# One static library of our own: name, Qt and other link dependencies after LINK.
function(tarvix_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  tarvix_target_defaults(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# A product payload embedded as the installer finds it (":/res/resource/tarvix_resource.7z"
# and ":/res/json/fileMd5.json"): an interface library of big-resource objects, so that
# hundreds of megabytes embed in seconds without a generated C array; stored uncompressed,
# as it is 7z data. FILES_TARGET is the target that makes the two files.
function(tarvix_add_payload name)
  cmake_parse_arguments(ARG "" "ARCHIVE;MD5;FILES_TARGET" "" ${ARGN})
  set(TARVIX_PAYLOAD_ARCHIVE_FILE ${ARG_ARCHIVE})
  set(TARVIX_PAYLOAD_MD5_FILE ${ARG_MD5})
  configure_file(${CMAKE_SOURCE_DIR}/res/payload.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.qrc @ONLY)
  qt5_add_big_resources(objects ${CMAKE_CURRENT_BINARY_DIR}/${name}.qrc OPTIONS --no-compress)
  add_dependencies(big_resources_${name} ${ARG_FILES_TARGET})
  # The installer links these objects directly: nothing calls into them, they register the
  # resources from their static initialiser.
  add_custom_target(${name}_objects DEPENDS ${objects})
  add_library(${name} INTERFACE)
  target_sources(${name} INTERFACE ${objects})
  add_dependencies(${name} ${name}_objects)
endfunction()

# An installer executable with one payload: the one main object (QTarvixInstaller/) and the
# installer's libraries. Only the two channel buffers are exported, so a channel's codes can
# be patched in by name.
function(tarvix_add_installer name payload)
  add_executable(${name})
  tarvix_target_defaults(${name})
  # No source of its own, so nothing for moc.
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
  target_link_libraries(${name} PRIVATE tarvix_main ${payload})
  set(symbols ${CMAKE_SOURCE_DIR}/QTarvixInstaller/exported-symbols.list)
  target_link_options(${name} PRIVATE "LINKER:--dynamic-list=${symbols}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${symbols})
endfunction()

# One QtTest unit: tests/tst_<unit>.cpp. Each program makes its own sandbox (tests/support)
# before anything else, so it is safe to start by hand as well as under ctest. Each program
# among DEPENDS is known to the test as TARVIX_PROGRAM_<NAME IN CAPITALS> (its built path).
# OWN_PROCESS_SPACE runs it under ctest in a process space of its own where the user may
# make one (tests/run-in-own-process-space), for tests that run or end programs by name.
# GROUPS <n> splits a slow unit into n ctest entries, <unit>.part1 to <unit>.part<n>, that
# ctest runs side by side: after every build of the program its own list of test functions
# ("-functions") is dealt out to them in turn, so a function added later is run without any
# list to keep, and each entry runs its functions one after another in one process (a
# process of its own for every function would pay a unit's start-up, a window made and its
# images decoded or a process space of its own, for each).
# COST <seconds> is about how long each of the unit's entries takes beside the others: ctest
# starts the costliest first, which keeps a long entry from starting last before it has
# measured the entries itself (a new build folder, a clean checkout).
function(tarvix_add_test unit)
  cmake_parse_arguments(ARG "OWN_PROCESS_SPACE" "GROUPS;COST" "SOURCES;LINK;DEPENDS" ${ARGN})
  set(program tst_${unit})
  add_executable(${program} ${program}.cpp ${ARG_SOURCES})
  tarvix_target_defaults(${program})
  target_link_libraries(${program} PRIVATE tarvix_testsupport Qt5::Test ${ARG_LINK})
  foreach(dependency IN LISTS ARG_DEPENDS)
    if(NOT TARGET ${dependency})
      message(FATAL_ERROR "tarvix_add_test(${unit}): ${dependency} must be defined before the test")
    endif()
    get_target_property(type ${dependency} TYPE)
    if(type STREQUAL "EXECUTABLE")
      string(TOUPPER ${dependency} name)
      target_compile_definitions(${program} PRIVATE
        TARVIX_PROGRAM_${name}="$<TARGET_FILE:${dependency}>")
    endif()
  endforeach()
  if(ARG_DEPENDS)
    add_dependencies(${program} ${ARG_DEPENDS})
  endif()
  set(command $<TARGET_FILE:${program}>)
  if(ARG_OWN_PROCESS_SPACE)
    set(command ${CMAKE_SOURCE_DIR}/tests/run-in-own-process-space ${command})
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  if(ARG_GROUPS)
    tarvix_test_groups(${unit} ${program} ${ARG_GROUPS} ${ARG_COST} ${command})
  else()
    add_test(NAME ${unit} COMMAND ${command})
    set_tests_properties(${unit} PROPERTIES TIMEOUT ${TARVIX_TEST_TIMEOUT} COST ${ARG_COST})
    tarvix_test_environment(${unit})
  endif()
endfunction()

# The ctest entries of a unit in groups (each with the cost given). Right after the program
# is linked, it lists its test functions into a file (cmake/TarvixTestFunctions.cmake); ctest
# turns that list into entries through the folder's TEST_INCLUDE_FILES, with the command,
# environment, time-out and cost of this configuration. Until the program is built, or when
# its list could not be made, the unit has a single entry that fails, so it is never silently
# left out.
function(tarvix_test_groups unit program groups cost)
  set(functions ${CMAKE_CURRENT_BINARY_DIR}/${program}.functions)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D program=$<TARGET_FILE:${program}>
            "-Denvironment=${TARVIX_TEST_ENVIRONMENT}" -D output=${functions}
            -P ${CMAKE_SOURCE_DIR}/cmake/TarvixTestFunctions.cmake
    COMMENT "Listing the test functions of ${program}"
    VERBATIM)
  set(command)
  foreach(argument IN LISTS ARGN)
    string(APPEND command " [==[${argument}]==]")
  endforeach()
  set(properties "TIMEOUT ${TARVIX_TEST_TIMEOUT} COST ${cost} ENVIRONMENT [==[${TARVIX_TEST_ENVIRONMENT}]==]")
  # The functions in the program's order, dealt out in turn.
  set(entries "list(LENGTH functions count)
  foreach(group RANGE 1 ${groups})
    set(dealt)
    math(EXPR index \"\${group} - 1\")
    while(index LESS count)
      list(GET functions \${index} function)
      list(APPEND dealt \${function})
      math(EXPR index \"\${index} + ${groups}\")
    endwhile()
    if(dealt)
      add_test(\"${unit}.part\${group}\"${command} \${dealt})
      set_tests_properties(\"${unit}.part\${group}\" PROPERTIES ${properties})
    endif()
  endforeach()")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${program}_entries.cmake CONTENT
"if(EXISTS [==[${functions}]==])
  file(STRINGS [==[${functions}]==] functions)
  ${entries}
else()
  add_test([==[${unit}.NOT_BUILT]==] [==[${program}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_BINARY_DIR}/${program}_entries.cmake)
endfunction()

# A helper program of the tests: tests/helpers/<name>.cpp.
function(tarvix_add_test_helper name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_executable(${name} helpers/${name}.cpp)
  tarvix_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
endfunction()
