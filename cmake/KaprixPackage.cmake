# kaprix_package_application(<target> {MAIN_LIBRARY|MAIN_PROGRAM} <target-or-file>
#                            [ARGS <text>...]
#                            [FILES_DIR <dir>] [FILES <target-or-file>...]
#                            [COMPANY s] [PRODUCT s] [VERSION s]
#                            [DESCRIPTION s] [COPYRIGHT s] [ICON file.ico]
#                            [MODE temp|cache] [STABLE_FOLDER] [CONSOLE|WINDOWED]
#                            [LEVEL n] [NO_BOXES] [SPLASH image.png]
#                            [UNPACK_DIR template] [CACHE_DIR template] [OUTPUT_NAME n]
#                            [ELEVATION invoker|highest|admin]
#                            [DPI unaware|system|per-monitor]
#                            [ENV <NAME=VALUE>...] [CWD caller|app|exe])
#
# Packages an application into one executable <OUTPUT_NAME or target>.exe in
# the runtime output folder (CMAKE_RUNTIME_OUTPUT_DIRECTORY, else the current
# binary folder), made by the custom target <target>; its full path is the
# target's property KAPRIX_EXECUTABLE.
#
# 1. At build time the application folder is staged afresh in
#    <binary dir>/<target>.staging: the whole of FILES_DIR (subfolders
#    kept), then each of FILES at the top of the folder (a target with the
#    property KAPRIX_PACKAGE_DIR goes into that subfolder instead, e.g.
#    "plugins"), then the main file under its own file name.
# 2. kaprix-pack fills a copy of the prebuilt launcher with that folder, the
#    texts, the icon and the mode. VERSION is 1 to 4 dotted numbers of
#    0..65535, padded with zeros to four.
#
# The main file is a DLL exporting run_code (MAIN_LIBRARY, a SHARED library
# target or a file) or a program (MAIN_PROGRAM, an executable target or a
# file): exactly one of them. For a program, ARGS are stored arguments that go
# before the user's ("{APP_DIR}" is the folder the application runs from,
# "{{" a brace; write a backslash as "\\" in a CMake string; a text can be
# neither empty nor hold a ";", which CMake lists cannot carry), and the
# icon, version and texts not given are the program's own. The launcher is
# the console one with CONSOLE, the windowed one with WINDOWED; without
# either, the windowed one for a library, and for a program the packer
# chooses from its subsystem (so both launchers are passed, as the --kit
# folder that holds them).
# STABLE_FOLDER (kaprix-pack --stable-folder; MODE cache only) runs the
# application from one folder whose path stays the same across versions.
# NO_BOXES (kaprix-pack --no-boxes) keeps the launcher from showing message
# boxes and its progress window, for unattended use; SPLASH (--splash) is
# shown instead of the progress window. UNPACK_DIR (--unpack-dir, temp mode)
# and CACHE_DIR (--cache-dir, cache mode) name the folder the application is
# unpacked below instead of %TEMP% or the local application data: "%NAME%" is
# an environment variable at run time, "{EXE_DIR}" the executable's folder,
# "%%" a percent sign (write a backslash as "\\" in a CMake string).
# ELEVATION and DPI (--elevation, --dpi) are written into the executable's
# manifest: the rights it asks for (invoker by default) and the DPI awareness
# it declares (unaware by default). ENV (--env, repeatable) are variables set
# for the application, "NAME=VALUE" or "NAME=" to remove NAME, with the
# placeholders of ARGS and "{EXE_DIR}" for the executable's folder (no text can
# hold a ";"); CWD (--cwd) is its current folder: the caller's (default), the
# application's folder or the executable's.
#
# Targets are taken by their built file; relative file and folder paths are
# taken from the current source folder. The packing step depends on every
# staged file (the files of FILES_DIR are listed at configure time and
# re-listed when that folder changes), on the packer and on the launcher, so a
# changed library or data file packages the application again.
#
# Needs KAPRIX_PACK (the kaprix-pack to run) and KAPRIX_LAUNCHER and
# KAPRIX_LAUNCHER_CONSOLE (the prebuilt launchers, launcher.exe and
# launcher-console.exe in one folder for a program without CONSOLE or
# WINDOWED): find_package(Kaprix) sets them from an installed kit; this
# project's Windows build tree sets them to its own. Nothing here needs a
# compiler.

function(kaprix_package_version version out_var)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "kaprix_package_application: VERSION '${version}' must be 1 to 4 dotted numbers")
  endif()
  string(REPLACE "." ";" parts "${version}")
  set(result "")
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "kaprix_package_application: VERSION part '${part}' of '${version}' exceeds 65535")
    endif()
    math(EXPR part "${part}")
    list(APPEND result ${part})
  endforeach()
  list(LENGTH result count)
  while(count LESS 4)
    list(APPEND result 0)
    math(EXPR count "${count} + 1")
  endwhile()
  string(REPLACE ";" "." result "${result}")
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

function(kaprix_package_application target)
  cmake_parse_arguments(PARSE_ARGV 1 P "CONSOLE;WINDOWED;NO_BOXES;STABLE_FOLDER"
      "MAIN_LIBRARY;MAIN_PROGRAM;FILES_DIR;COMPANY;PRODUCT;VERSION;DESCRIPTION;COPYRIGHT;ICON;MODE;OUTPUT_NAME;LEVEL;SPLASH;UNPACK_DIR;CACHE_DIR;ELEVATION;DPI;CWD"
      "FILES;ARGS;ENV")
  set(fn "kaprix_package_application(${target})")
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${fn}: unexpected arguments: ${P_UNPARSED_ARGUMENTS}")
  endif()
  if((P_MAIN_LIBRARY AND P_MAIN_PROGRAM) OR (NOT P_MAIN_LIBRARY AND NOT P_MAIN_PROGRAM))
    message(FATAL_ERROR "${fn} needs MAIN_LIBRARY (a DLL exporting run_code) or MAIN_PROGRAM "
                        "(a program), exactly one of them")
  endif()
  # ARGS with no text is among the keywords missing values.
  list(FIND P_KEYWORDS_MISSING_VALUES ARGS args_without_text)
  if(P_MAIN_LIBRARY AND (DEFINED P_ARGS OR args_without_text GREATER -1))
    message(FATAL_ERROR "${fn}: ARGS is for a MAIN_PROGRAM; a library's run_code gets the user's "
                        "arguments only")
  endif()
  foreach(arg IN LISTS P_ARGS)
    if(arg STREQUAL "")
      message(FATAL_ERROR "${fn}: ARGS holds an empty text, which the packing command cannot carry")
    endif()
  endforeach()
  if(P_CONSOLE AND P_WINDOWED)
    message(FATAL_ERROR "${fn}: CONSOLE and WINDOWED: give one")
  endif()
  if(DEFINED P_LEVEL AND NOT P_LEVEL MATCHES "^-?[0-9]+$")
    message(FATAL_ERROR "${fn}: LEVEL '${P_LEVEL}' is not a number")
  endif()
  if(DEFINED P_MODE AND NOT P_MODE MATCHES "^(temp|cache)$")
    message(FATAL_ERROR "${fn}: MODE '${P_MODE}' is neither temp nor cache")
  endif()
  if(P_STABLE_FOLDER AND NOT P_MODE STREQUAL "cache")
    message(FATAL_ERROR "${fn}: STABLE_FOLDER needs MODE cache")
  endif()
  # The keywords that take one of a few words: the keyword, then its words.
  foreach(choice "ELEVATION;invoker;highest;admin" "DPI;unaware;system;per-monitor"
                 "CWD;caller;app;exe")
    list(POP_FRONT choice keyword)
    list(FIND choice "${P_${keyword}}" at)
    if(DEFINED P_${keyword} AND at LESS 0)
      string(REPLACE ";" ", " words "${choice}")
      message(FATAL_ERROR "${fn}: ${keyword} '${P_${keyword}}' is none of ${words}")
    endif()
  endforeach()
  foreach(variable IN LISTS P_ENV)
    if(NOT variable MATCHES "^[^=]+=")
      message(FATAL_ERROR "${fn}: ENV '${variable}' is not NAME=VALUE (NAME= removes NAME)")
    endif()
  endforeach()
  # The launcher: the one the options name, or for a program without them
  # both, as the folder that holds them, for the packer to choose from.
  if(P_CONSOLE)
    set(launchers "${KAPRIX_LAUNCHER_CONSOLE}")
    set(launcher_options --launcher "${KAPRIX_LAUNCHER_CONSOLE}")
  elseif(P_WINDOWED OR P_MAIN_LIBRARY)
    set(launchers "${KAPRIX_LAUNCHER}")
    set(launcher_options --launcher "${KAPRIX_LAUNCHER}")
  else()
    set(launchers "${KAPRIX_LAUNCHER}" "${KAPRIX_LAUNCHER_CONSOLE}")
    get_filename_component(kit "${KAPRIX_LAUNCHER}" DIRECTORY)
    set(launcher_options --kit "${kit}")
  endif()
  if(NOT KAPRIX_PACK OR NOT KAPRIX_LAUNCHER OR NOT KAPRIX_LAUNCHER_CONSOLE)
    message(FATAL_ERROR "${fn} needs the packer and the prebuilt "
                        "launcher: find_package(Kaprix) from an installed kit, or this project's "
                        "Windows build tree")
  endif()
  if(launcher_options MATCHES "^--kit" AND
     NOT (KAPRIX_LAUNCHER STREQUAL "${kit}/launcher.exe" AND
          KAPRIX_LAUNCHER_CONSOLE STREQUAL "${kit}/launcher-console.exe"))
    message(FATAL_ERROR "${fn}: the packer chooses the launcher from the program's subsystem and "
                        "needs KAPRIX_LAUNCHER and KAPRIX_LAUNCHER_CONSOLE as launcher.exe and "
                        "launcher-console.exe in one folder; or give CONSOLE or WINDOWED")
  endif()

  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${target}.staging")
  set(name "${target}")
  if(P_OUTPUT_NAME)
    set(name "${P_OUTPUT_NAME}")
  endif()
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}")
  if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(out_dir "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  endif()
  set(exe "${out_dir}/${name}.exe")
  set(depends "${KAPRIX_PACK}" ${launchers} ${KAPRIX_LAUNCHER_TARGETS})

  if(P_MAIN_LIBRARY)
    set(main "${P_MAIN_LIBRARY}")
    set(main_keyword MAIN_LIBRARY)
    set(main_type SHARED_LIBRARY)
    set(main_kind "a DLL")
  else()
    set(main "${P_MAIN_PROGRAM}")
    set(main_keyword MAIN_PROGRAM)
    set(main_type EXECUTABLE)
    set(main_kind "a program")
  endif()
  if(TARGET ${main})
    get_target_property(type ${main} TYPE)
    if(NOT type STREQUAL main_type)
      message(FATAL_ERROR "${fn}: ${main_keyword} ${main} is a ${type}, not ${main_kind}")
    endif()
    set(main_file "$<TARGET_FILE:${main}>")
    set(main_name "$<TARGET_FILE_NAME:${main}>")
    list(APPEND depends ${main})
  else()
    get_filename_component(main_file "${main}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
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
      message(FATAL_ERROR "${fn}: FILES_DIR ${files_dir} is not a folder")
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

  # Options not given are left to the packer, or for a library to this tree's
  # settings (KAPRIX_COMPANY_NAME, ...) where they exist; a program's own texts
  # come before those.
  set(options ${launcher_options})
  foreach(arg IN LISTS P_ARGS)
    list(APPEND options --arg "${arg}")
  endforeach()
  foreach(variable IN LISTS P_ENV)
    list(APPEND options --env "${variable}")
  endforeach()
  set(tree_defaults COMPANY PRODUCT VERSION)
  if(P_MAIN_PROGRAM)
    set(tree_defaults "")
  endif()
  foreach(option IN LISTS tree_defaults)
    set(default_var KAPRIX_${option}_NAME)
    if(option STREQUAL "VERSION")
      set(default_var KAPRIX_PRODUCT_VERSION)
    endif()
    if(NOT DEFINED P_${option} AND DEFINED ${default_var})
      set(P_${option} "${${default_var}}")
    endif()
  endforeach()
  if(DEFINED P_VERSION)
    kaprix_package_version("${P_VERSION}" P_VERSION)
  endif()
  foreach(option COMPANY PRODUCT VERSION DESCRIPTION COPYRIGHT MODE LEVEL UNPACK_DIR CACHE_DIR
                 ELEVATION DPI CWD)
    if(DEFINED P_${option})
      string(TOLOWER "${option}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND options --${flag} "${P_${option}}")
    endif()
  endforeach()
  foreach(option ICON SPLASH)
    if(P_${option})
      string(TOLOWER "${option}" flag)
      get_filename_component(file "${P_${option}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND options --${flag} "${file}")
      list(APPEND depends "${file}")
    endif()
  endforeach()
  if(P_NO_BOXES)
    list(APPEND options --no-boxes)
  endif()
  if(P_STABLE_FOLDER)
    list(APPEND options --stable-folder)
  endif()

  add_custom_command(
      OUTPUT "${exe}"
      ${commands}
      COMMAND "${KAPRIX_PACK}" --quiet -o "${exe}" --main "${main_name}" ${options} "${stage}"
      DEPENDS ${depends}
      COMMENT "Packaging ${target}: staging the application and writing ${name}.exe"
      VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${exe}")
  set_target_properties(${target} PROPERTIES KAPRIX_EXECUTABLE "${exe}")
endfunction()
