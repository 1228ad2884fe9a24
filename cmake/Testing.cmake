# project_test(): the one way a test joins CTest. Every test carries its layer as a label
# and as the first part of its name ("kernel.SemPost.CountsUpToOverflowAndAcceptTakesOne"),
# so that `ctest -L unit` (tools/test.sh --fast) or `ctest -R '^sim\.'` picks a layer.
#
#   project_test(<name> LAYER <layer> [LABELS <label>...] [TIMEOUT <s>]
#                [ENVIRONMENT <VAR=value>...] [PROPERTIES <property> <value>...]
#                SOURCES <file>... [LINK <target>...])
#     a GoogleTest binary <name> (with test_support and gtest_main), each of its cases a test
#   project_test(<name> LAYER <layer> ... COMMAND <command> <arg>...)
#     one test <layer>.<name> running a command
#   project_test(<binary> AGAIN <prefix> [FILTER <gtest filter>] [ENVIRONMENT ...])
#     the cases of a binary made above once more, as <layer>.<prefix>.<case>, with its labels
#
# Layers: kernel (the host-port kernel), sim (the simulator), firmware (images on the
# simulated board), linux (Linux on it), tools (the commands in tools/), unit (test helpers).
# Further labels: unit (in-process, no outside program: the seconds-long set), gdb (drives
# gdb-multiarch), slow (runs for many seconds).
set(PROJECT_TEST_LAYERS kernel sim firmware linux tools unit)
set(PROJECT_TEST_LABELS unit gdb slow)

function(project_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LAYER;TIMEOUT;AGAIN;FILTER"
                        "LABELS;ENVIRONMENT;PROPERTIES;SOURCES;LINK;COMMAND")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "project_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_AGAIN)
    get_target_property(arg_LAYER ${name} PROJECT_TEST_LAYER)
    get_target_property(arg_LABELS ${name} PROJECT_TEST_LABELS)
    get_target_property(arg_TIMEOUT ${name} PROJECT_TEST_TIMEOUT)
    if(NOT arg_LAYER)
      message(FATAL_ERROR "project_test(${name} AGAIN ...): no test binary ${name} made by project_test")
    endif()
  elseif(NOT arg_LAYER IN_LIST PROJECT_TEST_LAYERS)
    message(FATAL_ERROR "project_test(${name}): LAYER must be one of ${PROJECT_TEST_LAYERS}")
  endif()
  foreach(label ${arg_LABELS})
    if(NOT label IN_LIST PROJECT_TEST_LABELS)
      message(FATAL_ERROR "project_test(${name}): label ${label} is none of ${PROJECT_TEST_LABELS}")
    endif()
  endforeach()
  set(labels ${arg_LAYER} ${arg_LABELS})
  list(REMOVE_DUPLICATES labels)
  set(properties ${arg_PROPERTIES})
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()

  if(arg_COMMAND)
    set(test ${arg_LAYER}.${name})
    add_test(NAME ${test} COMMAND ${arg_COMMAND})
    set_property(TEST ${test} PROPERTY LABELS ${labels})
    set_property(TEST ${test} PROPERTY ENVIRONMENT ${arg_ENVIRONMENT})
    if(properties)
      set_tests_properties(${test} PROPERTIES ${properties})
    endif()
    return()
  endif()
  set(prefix "${arg_LAYER}.")
  set(filter "")
  if(arg_AGAIN)
    set(prefix "${arg_LAYER}.${arg_AGAIN}.")
    if(arg_FILTER)
      set(filter TEST_FILTER "${arg_FILTER}")
    endif()
  else()
    if(NOT arg_SOURCES)
      message(FATAL_ERROR "project_test(${name}): give SOURCES (a GoogleTest binary) or COMMAND")
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE test_support GTest::gtest_main ${arg_LINK})
    set_target_properties(${name} PROPERTIES PROJECT_TEST_LAYER ${arg_LAYER}
                          PROJECT_TEST_LABELS "${arg_LABELS}" PROJECT_TEST_TIMEOUT "${arg_TIMEOUT}")
  endif()
  # gtest_discover_tests flattens list values in PROPERTIES (LABELS "kernel;unit" would
  # become two arguments): labels and environment are set by a script of our own, which
  # CTest reads after the discovered tests.
  string(MAKE_C_IDENTIFIER "${prefix}${name}" list)
  if(properties)
    set(properties PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${prefix}" ${filter} DISCOVERY_TIMEOUT 60
                       TEST_LIST ${list} ${properties})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${list}_labels.cmake)
  set(set_environment "")
  if(arg_ENVIRONMENT)
    set(set_environment " ENVIRONMENT \"${arg_ENVIRONMENT}\"")
  endif()
  file(WRITE ${script} "if(${list})\n"
       "  set_tests_properties(\${${list}} PROPERTIES LABELS \"${labels}\"${set_environment})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
