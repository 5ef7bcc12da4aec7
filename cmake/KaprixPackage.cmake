# kaprix_package_application(<target> MAIN_LIBRARY <target-or-file>
#                            [FILES_DIR <dir>] [FILES <target-or-file>...]
#                            [COMPANY s] [PRODUCT s] [VERSION s] [ICON file]
#                            [OUTPUT_NAME n] [LEVEL n] [MODE temp|cache])
#
# Packages an application into one launcher executable <target>:
#
# 1. At build time the application folder is staged afresh in
#    <binary dir>/<target>.staging: the whole of FILES_DIR (subfolders
#    kept), then each of FILES at the top of the folder (a target with the
#    property KAPRIX_PACKAGE_DIR goes into that subfolder instead, e.g.
#    "plugins"), then the main library under its own file name.
# 2. The host tool pack-payload turns the folder into <target>.payload with
#    the main library first (LEVEL: its --level, default the tool's).
# 3. kaprix_add_launcher builds the executable around that payload with
#    COMPANY, PRODUCT, VERSION, ICON, OUTPUT_NAME and MODE.
#
# Targets are taken by their built file; relative file and folder paths are
# taken from the current source folder. The staging step depends on every
# staged file (the files of FILES_DIR are listed at configure time and
# re-listed when that folder changes), so a changed library or data file
# packages the application again. Windows tree only.
#
# Also defines the launcher kit in <build tree>/kit: the launcher as a
# static library plus resource script, manifest, default icon and build
# information source, for building launchers with plain commands.

set(KAPRIX_KIT_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/kit")
set(KAPRIX_PACKAGE_MODULE "${CMAKE_CURRENT_LIST_FILE}")

# Run as a script (cmake -P) by the kit's build: merges static libraries
# into one. Each input is unpacked into a folder of its own, so members of
# the same name in two libraries do not overwrite each other.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT KAPRIX_MERGE_OUTPUT OR NOT KAPRIX_MERGE_INPUTS OR NOT KAPRIX_AR OR NOT KAPRIX_MERGE_WORK)
    message(FATAL_ERROR "merging needs KAPRIX_MERGE_OUTPUT, KAPRIX_MERGE_INPUTS, KAPRIX_AR and KAPRIX_MERGE_WORK")
  endif()
  file(REMOVE_RECURSE "${KAPRIX_MERGE_WORK}")
  set(objects "")
  set(index 0)
  foreach(input IN LISTS KAPRIX_MERGE_INPUTS)
    set(dir "${KAPRIX_MERGE_WORK}/${index}")
    file(MAKE_DIRECTORY "${dir}")
    execute_process(COMMAND "${KAPRIX_AR}" x "${input}" WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${KAPRIX_AR} x ${input} failed (${rc})")
    endif()
    file(GLOB members "${dir}/*")
    list(SORT members)
    list(APPEND objects ${members})
    math(EXPR index "${index} + 1")
  endforeach()
  set(temporary "${KAPRIX_MERGE_OUTPUT}.tmp")
  file(REMOVE "${temporary}")
  execute_process(COMMAND "${KAPRIX_AR}" qcs "${temporary}" ${objects} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${KAPRIX_AR} qcs ${temporary} failed (${rc})")
  endif()
  file(RENAME "${temporary}" "${KAPRIX_MERGE_OUTPUT}")
  file(REMOVE_RECURSE "${KAPRIX_MERGE_WORK}")
  return()
endif()

function(kaprix_package_application target)
  cmake_parse_arguments(PARSE_ARGV 1 P ""
      "MAIN_LIBRARY;FILES_DIR;COMPANY;PRODUCT;VERSION;ICON;OUTPUT_NAME;LEVEL;MODE" "FILES")
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kaprix_package_application(${target}): unexpected arguments: ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT KAPRIX_WINDOWS)
    message(FATAL_ERROR "kaprix_package_application(${target}) is only available in the Windows tree")
  endif()
  if(NOT P_MAIN_LIBRARY)
    message(FATAL_ERROR "kaprix_package_application(${target}) needs MAIN_LIBRARY")
  endif()
  if(DEFINED P_LEVEL AND NOT P_LEVEL MATCHES "^-?[0-9]+$")
    message(FATAL_ERROR "kaprix_package_application(${target}): LEVEL '${P_LEVEL}' is not a number")
  endif()

  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${target}.staging")
  set(payload "${CMAKE_CURRENT_BINARY_DIR}/${target}.payload")
  set(depends "${KAPRIX_PACK_PAYLOAD}")

  if(TARGET ${P_MAIN_LIBRARY})
    get_target_property(type ${P_MAIN_LIBRARY} TYPE)
    if(NOT type STREQUAL "SHARED_LIBRARY")
      message(FATAL_ERROR "kaprix_package_application(${target}): MAIN_LIBRARY ${P_MAIN_LIBRARY} "
                          "is a ${type}, not a DLL")
    endif()
    set(main_file "$<TARGET_FILE:${P_MAIN_LIBRARY}>")
    set(main_name "$<TARGET_FILE_NAME:${P_MAIN_LIBRARY}>")
    list(APPEND depends ${P_MAIN_LIBRARY})
  else()
    get_filename_component(main_file "${P_MAIN_LIBRARY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(main_name "${main_file}" NAME)
    list(APPEND depends "${main_file}")
  endif()

  # The folder is made anew each time, so files removed from the
  # application do not linger in the package.
  set(commands
      COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}")
  if(P_FILES_DIR)
    get_filename_component(files_dir "${P_FILES_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${files_dir}")
      message(FATAL_ERROR "kaprix_package_application(${target}): FILES_DIR ${files_dir} is not a folder")
    endif()
    file(GLOB_RECURSE dir_files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${files_dir}/*")
    list(APPEND depends ${dir_files})
    list(APPEND commands COMMAND "${CMAKE_COMMAND}" -E copy_directory "${files_dir}" "${stage}")
  endif()
  foreach(item IN LISTS P_FILES)
    if(TARGET ${item})
      set(source "$<TARGET_FILE:${item}>")
      set(subfolder "$<TARGET_PROPERTY:${item},KAPRIX_PACKAGE_DIR>")
      list(APPEND depends ${item})
    else()
      get_filename_component(source "${item}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      set(subfolder "")
      list(APPEND depends "${source}")
    endif()
    list(APPEND commands
         COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}/${subfolder}"
         COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${stage}/${subfolder}")
  endforeach()
  # Last, so that no file of FILES_DIR or FILES can replace it.
  list(APPEND commands COMMAND "${CMAKE_COMMAND}" -E copy "${main_file}" "${stage}/${main_name}")

  set(level_option "")
  if(DEFINED P_LEVEL)
    set(level_option --level ${P_LEVEL})
  endif()
  add_custom_command(
      OUTPUT "${payload}"
      ${commands}
      COMMAND "${KAPRIX_PACK_PAYLOAD}" -o "${payload}" --main "${main_name}" ${level_option} "${stage}"
      DEPENDS ${depends}
      COMMENT "Packaging ${target}: staging the application and writing ${target}.payload"
      VERBATIM)

  # Only the options given are passed on, so that kaprix_add_launcher's
  # own defaults (the tree's company, product and version) apply.
  set(launcher_options "")
  foreach(option COMPANY PRODUCT VERSION OUTPUT_NAME MODE)
    if(DEFINED P_${option})
      list(APPEND launcher_options ${option} "${P_${option}}")
    endif()
  endforeach()
  if(P_ICON)
    get_filename_component(icon "${P_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND launcher_options ICON "${icon}")
  endif()
  kaprix_add_launcher(${target} PAYLOAD "${payload}" ${launcher_options})
endfunction()

# The launcher kit, for building launchers without CMake:
#
#   kit/libkaprix_launcher.a  every launcher object except the build
#                             information, with the zstd decoder
#   kit/launcher.rc           resource script reading launcher_info.h
#   kit/launcher_info.cpp     build information reading launcher_info.h
#   kit/launcher_info.example.h
#   kit/launcher.manifest, kit/default.ico
#   kit/include/              the sources launcher_info.cpp includes
#
# Defined once the whole tree has been read, when the launcher's targets
# exist; a tree without them gets no kit.
function(kaprix_add_launcher_kit)
  if(NOT KAPRIX_WINDOWS)
    return()
  endif()
  set(kit "${CMAKE_BINARY_DIR}/kit")

  # The core's objects and the real process end; archived together with
  # the windows.h-free code and the decoder below.
  add_library(kaprix_launcher_parts STATIC "${CMAKE_SOURCE_DIR}/base/process_end.cpp")
  target_link_libraries(kaprix_launcher_parts PRIVATE kaprix_launcher_core)
  set_target_properties(kaprix_launcher_parts PROPERTIES ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/kit.parts")

  set(library "${kit}/libkaprix_launcher.a")
  set(floors kaprix_exec kaprix_unpack kaprix_payload kaprix_base)
  set(inputs "$<TARGET_FILE:kaprix_launcher_parts>")
  foreach(floor IN LISTS floors)
    list(APPEND inputs "$<TARGET_FILE:${floor}>")
  endforeach()
  list(APPEND inputs "$<TARGET_FILE:kaprix_zstd>")
  add_custom_command(
      OUTPUT "${library}"
      COMMAND "${CMAKE_COMMAND}" "-DKAPRIX_AR=${CMAKE_AR}" "-DKAPRIX_MERGE_OUTPUT=${library}"
              "-DKAPRIX_MERGE_INPUTS=${inputs}" "-DKAPRIX_MERGE_WORK=${CMAKE_BINARY_DIR}/kit.parts/merge"
              -P "${KAPRIX_PACKAGE_MODULE}"
      DEPENDS kaprix_launcher_parts ${floors} kaprix_zstd "${KAPRIX_PACKAGE_MODULE}"
      COMMENT "Making the launcher kit's libkaprix_launcher.a"
      VERBATIM)

  set(outputs "${library}")
  set(copies
      "${KAPRIX_KIT_SOURCE_DIR}/launcher.rc=launcher.rc"
      "${KAPRIX_KIT_SOURCE_DIR}/launcher_info.cpp=launcher_info.cpp"
      "${KAPRIX_KIT_SOURCE_DIR}/launcher_info.example.h=launcher_info.example.h"
      "${KAPRIX_RESOURCES_DIR}/launcher.manifest=launcher.manifest"
      "${CMAKE_SOURCE_DIR}/launcher/build_info.cpp=include/launcher/build_info.cpp")
  foreach(header startup.h wide.h)
    list(APPEND copies "${CMAKE_SOURCE_DIR}/base/${header}=include/base/${header}")
  endforeach()
  foreach(copy IN LISTS copies)
    string(REGEX MATCH "^(.*)=([^=]*)$" unused "${copy}")
    set(source "${CMAKE_MATCH_1}")
    set(destination "${kit}/${CMAKE_MATCH_2}")
    add_custom_command(
        OUTPUT "${destination}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${destination}"
        DEPENDS "${source}"
        VERBATIM)
    list(APPEND outputs "${destination}")
  endforeach()

  add_custom_command(
      OUTPUT "${kit}/default.ico"
      COMMAND "${KAPRIX_MAKE_ICON}" -o "${kit}/default.ico"
      DEPENDS "${KAPRIX_MAKE_ICON}"
      VERBATIM)
  list(APPEND outputs "${kit}/default.ico")

  add_custom_target(kaprix_launcher_kit ALL DEPENDS ${outputs})
endfunction()

if(KAPRIX_WINDOWS AND NOT CMAKE_SCRIPT_MODE_FILE)
  cmake_language(DEFER CALL kaprix_add_launcher_kit)
endif()
