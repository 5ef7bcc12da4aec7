# Checks of kaprix_package_application's argument errors and of the kit's
# library merge, run as scripts (cmake -P) with no compiler involved.
#
#   cmake -DMODULE=<KaprixPackage.cmake> -DWORK=<empty folder> -P package_arguments_test.cmake
#
# Each refused call is made by a cmake -P of its own (a refusal ends the
# script that makes it), which must fail with the expected message.

if(DEFINED CASE)
  # One call, in a child cmake -P: just enough of a Windows tree for the
  # argument checks, which come before anything that needs a project.
  set(KAPRIX_WINDOWS ${WINDOWS})
  set(CMAKE_CURRENT_SOURCE_DIR "${WORK}")
  set(CMAKE_CURRENT_BINARY_DIR "${WORK}")
  include("${MODULE}")
  if(CASE STREQUAL "no_main")
    kaprix_package_application(app FILES_DIR "${WORK}")
  elseif(CASE STREQUAL "bad_level")
    kaprix_package_application(app MAIN_LIBRARY app.dll LEVEL high)
  elseif(CASE STREQUAL "unknown_option")
    kaprix_package_application(app MAIN_LIBRARY app.dll PLUGINS x.dll)
  elseif(CASE STREQUAL "missing_dir")
    kaprix_package_application(app MAIN_LIBRARY app.dll FILES_DIR no-such-folder)
  elseif(CASE STREQUAL "host_tree")
    kaprix_package_application(app MAIN_LIBRARY app.dll)
  endif()
  return()
endif()

foreach(var MODULE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package_arguments_test needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)

# case name; Windows tree or not; text the refusal must contain
set(cases
    "no_main|TRUE|needs MAIN_LIBRARY"
    "bad_level|TRUE|LEVEL 'high' is not a number"
    "unknown_option|TRUE|unexpected arguments: PLUGINS"
    "missing_dir|TRUE|no-such-folder is not a folder"
    "host_tree|FALSE|only available in the Windows tree")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 windows)
  list(GET fields 2 expected)
  execute_process(
      COMMAND "${CMAKE_COMMAND}" -DCASE=${name} -DWINDOWS=${windows} -DMODULE=${MODULE} -DWORK=${WORK}
              -P "${CMAKE_CURRENT_LIST_FILE}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  string(FIND "${text}" "${expected}" at)
  if(rc EQUAL 0 OR at LESS 0)
    message(SEND_ERROR "case ${name}: exit ${rc}, expected a refusal with '${expected}', got: ${text}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The merge keeps members of the same name from different libraries: an
# archive keeps one member per name on extraction, so merging by extracting
# everything into one folder would silently drop one of them.
find_program(AR NAMES ar)
if(AR)
  file(MAKE_DIRECTORY "${WORK}/a" "${WORK}/b")
  file(WRITE "${WORK}/a/same.o" "first")
  file(WRITE "${WORK}/b/same.o" "second")
  file(WRITE "${WORK}/b/other.o" "third")
  execute_process(COMMAND "${AR}" qc "${WORK}/liba.a" same.o WORKING_DIRECTORY "${WORK}/a")
  execute_process(COMMAND "${AR}" qc "${WORK}/libb.a" same.o other.o WORKING_DIRECTORY "${WORK}/b")
  execute_process(
      COMMAND "${CMAKE_COMMAND}" -DKAPRIX_AR=${AR} "-DKAPRIX_MERGE_OUTPUT=${WORK}/merged.a"
              "-DKAPRIX_MERGE_INPUTS=${WORK}/liba.a;${WORK}/libb.a" "-DKAPRIX_MERGE_WORK=${WORK}/merge"
              -P "${MODULE}"
      RESULT_VARIABLE rc)
  execute_process(COMMAND "${AR}" t "${WORK}/merged.a" OUTPUT_VARIABLE members RESULT_VARIABLE rc_list)
  string(REGEX REPLACE "\n$" "" members "${members}")
  string(REPLACE "\n" ";" members "${members}")
  if(NOT rc EQUAL 0 OR NOT rc_list EQUAL 0 OR NOT members STREQUAL "same.o;other.o;same.o")
    message(SEND_ERROR "merge: exit ${rc}, members '${members}', expected same.o;other.o;same.o")
    math(EXPR failures "${failures} + 1")
  endif()
  if(EXISTS "${WORK}/merge" OR EXISTS "${WORK}/merged.a.tmp")
    message(SEND_ERROR "merge: left its work folder or temporary file behind")
    math(EXPR failures "${failures} + 1")
  endif()
  # A library that cannot be read: no output at all, not a partial one.
  execute_process(
      COMMAND "${CMAKE_COMMAND}" -DKAPRIX_AR=${AR} "-DKAPRIX_MERGE_OUTPUT=${WORK}/broken.a"
              "-DKAPRIX_MERGE_INPUTS=${WORK}/liba.a;${WORK}/missing.a" "-DKAPRIX_MERGE_WORK=${WORK}/merge2"
              -P "${MODULE}"
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0 OR EXISTS "${WORK}/broken.a")
    message(SEND_ERROR "merge of a missing library: exit ${rc}, expected a failure and no output")
    math(EXPR failures "${failures} + 1")
  endif()
else()
  message(STATUS "no ar: merge not checked")
endif()

if(failures EQUAL 0)
  file(REMOVE_RECURSE "${WORK}")
  message(STATUS "package_arguments_test: all cases as expected")
endif()
