# Checks of kaprix_package_application's argument errors, run as scripts
# (cmake -P) with no compiler and no project involved.
#
#   cmake -DMODULE=<KaprixPackage.cmake> -DWORK=<empty folder> -P package_arguments_test.cmake
#
# Each refused call is made by a cmake -P of its own (a refusal ends the
# script that makes it), which must fail with the expected message.

if(DEFINED CASE)
  # One call, in a child cmake -P: a packer and launcher are named (they are
  # only looked at when the build runs), except where the case is their lack.
  if(NOT CASE STREQUAL "no_kit")
    set(KAPRIX_PACK "${WORK}/kaprix-pack")
    set(KAPRIX_LAUNCHER "${WORK}/launcher.exe")
    set(KAPRIX_LAUNCHER_CONSOLE "${WORK}/launcher-console.exe")
  endif()
  if(CASE STREQUAL "kit_apart")
    set(KAPRIX_LAUNCHER_CONSOLE "${WORK}/elsewhere/launcher-console.exe")
  endif()
  set(CMAKE_CURRENT_SOURCE_DIR "${WORK}")
  set(CMAKE_CURRENT_BINARY_DIR "${WORK}")
  include("${MODULE}")
  if(CASE STREQUAL "no_main")
    kaprix_package_application(app FILES_DIR "${WORK}")
  elseif(CASE STREQUAL "bad_level")
    kaprix_package_application(app MAIN_LIBRARY app.dll LEVEL high)
  elseif(CASE STREQUAL "bad_mode")
    kaprix_package_application(app MAIN_LIBRARY app.dll MODE fast)
  elseif(CASE STREQUAL "stable_folder_in_temp_mode")
    kaprix_package_application(app MAIN_LIBRARY app.dll STABLE_FOLDER)
  elseif(CASE STREQUAL "version_text")
    kaprix_package_application(app MAIN_LIBRARY app.dll VERSION 1.2.beta)
  elseif(CASE STREQUAL "version_part")
    kaprix_package_application(app MAIN_LIBRARY app.dll VERSION 1.70000)
  elseif(CASE STREQUAL "unknown_option")
    kaprix_package_application(app MAIN_LIBRARY app.dll PLUGINS x.dll)
  elseif(CASE STREQUAL "missing_dir")
    kaprix_package_application(app MAIN_LIBRARY app.dll FILES_DIR no-such-folder)
  elseif(CASE STREQUAL "no_kit")
    kaprix_package_application(app MAIN_LIBRARY app.dll)
  elseif(CASE STREQUAL "two_mains")
    kaprix_package_application(app MAIN_LIBRARY app.dll MAIN_PROGRAM app.exe)
  elseif(CASE STREQUAL "args_for_library")
    kaprix_package_application(app MAIN_LIBRARY app.dll ARGS "{APP_DIR}\\app.js")
  elseif(CASE STREQUAL "args_keyword_for_library")
    kaprix_package_application(app MAIN_LIBRARY app.dll ARGS)
  elseif(CASE STREQUAL "empty_arg")
    kaprix_package_application(app MAIN_PROGRAM app.exe ARGS "" "--x")
  elseif(CASE STREQUAL "console_and_windowed")
    kaprix_package_application(app MAIN_PROGRAM app.exe CONSOLE WINDOWED)
  elseif(CASE STREQUAL "kit_apart")
    kaprix_package_application(app MAIN_PROGRAM app.exe)
  elseif(CASE STREQUAL "bad_elevation")
    kaprix_package_application(app MAIN_LIBRARY app.dll ELEVATION administrator)
  elseif(CASE STREQUAL "bad_dpi")
    kaprix_package_application(app MAIN_LIBRARY app.dll DPI permonitor)
  elseif(CASE STREQUAL "bad_cwd")
    kaprix_package_application(app MAIN_LIBRARY app.dll CWD here)
  elseif(CASE STREQUAL "env_without_name")
    kaprix_package_application(app MAIN_LIBRARY app.dll ENV "A=1" "=x")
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

# case name; text the refusal must contain (no semicolon: it would split the list)
set(cases
    "no_main|needs MAIN_LIBRARY (a DLL exporting run_code) or MAIN_PROGRAM (a program), exactly one"
    "two_mains|needs MAIN_LIBRARY (a DLL exporting run_code) or MAIN_PROGRAM (a program), exactly one"
    "args_for_library|a library's run_code gets the user's arguments only"
    "args_keyword_for_library|ARGS is for a MAIN_PROGRAM"
    "empty_arg|ARGS holds an empty text"
    "console_and_windowed|CONSOLE and WINDOWED: give one"
    "kit_apart|needs KAPRIX_LAUNCHER and KAPRIX_LAUNCHER_CONSOLE as launcher.exe and launcher-console.exe in one folder"
    "bad_level|LEVEL 'high' is not a number"
    "bad_mode|MODE 'fast' is neither temp nor cache"
    "stable_folder_in_temp_mode|STABLE_FOLDER needs MODE cache"
    "bad_elevation|ELEVATION 'administrator' is none of invoker, highest, admin"
    "bad_dpi|DPI 'permonitor' is none of unaware, system, per-monitor"
    "bad_cwd|CWD 'here' is none of caller, app, exe"
    "env_without_name|ENV '=x' is not NAME=VALUE (NAME= removes NAME)"
    "version_text|VERSION '1.2.beta' must be 1 to 4 dotted numbers"
    "version_part|VERSION part '70000' of '1.70000' exceeds 65535"
    "unknown_option|unexpected arguments: PLUGINS"
    "missing_dir|no-such-folder is not a folder"
    "no_kit|needs the packer and the prebuilt launcher")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 expected)
  execute_process(
      COMMAND "${CMAKE_COMMAND}" -DCASE=${name} -DMODULE=${MODULE} -DWORK=${WORK}
              -P "${CMAKE_CURRENT_LIST_FILE}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  string(FIND "${text}" "${expected}" at)
  if(rc EQUAL 0 OR at LESS 0)
    message(SEND_ERROR "case ${name}: exit ${rc}, expected a refusal with '${expected}', got: ${text}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures EQUAL 0)
  file(REMOVE_RECURSE "${WORK}")
  message(STATUS "package_arguments_test: all cases as expected")
endif()
