# kaprix_add_launcher(<target> PAYLOAD <file>
#                     [COMPANY s] [PRODUCT s] [VERSION s] [ICON file]
#                     [OUTPUT_NAME n])
#
# Builds one launcher executable around a payload file: the launcher core
# objects, the build information compiled with this launcher's names, and a
# resource script carrying manifest, version information, icon group and the
# payload as RCDATA 27. Callable only after launcher/ has been added (it
# needs kaprix_launcher_core and the launcher's sources).
#
# Every launcher also gets a host-side test "<target>.resources" that opens
# the built PE file and checks its resources and imports.

set(KAPRIX_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources")
get_filename_component(KAPRIX_RESOURCES_DIR "${KAPRIX_RESOURCES_DIR}" ABSOLUTE)
set(KAPRIX_PE_CHECK "${CMAKE_CURRENT_LIST_DIR}/check_launcher_pe.py")
set(KAPRIX_PE_CHECK_SELFTEST "${CMAKE_CURRENT_LIST_DIR}/check_launcher_pe_test.py")

# The names go verbatim into a C string literal and an RC string, so only
# printable ASCII without quote or backslash is accepted: anything else
# would need escaping that differs between the two and could make the
# compiled-in text disagree with the version resource.
function(kaprix_check_launcher_text what text)
  if(text STREQUAL "")
    message(FATAL_ERROR "kaprix_add_launcher: ${what} is empty")
  endif()
  if(text MATCHES "[^ -~]" OR text MATCHES "[\"\\\\]")
    message(FATAL_ERROR "kaprix_add_launcher: ${what} '${text}' must be printable ASCII "
                        "without '\"' or '\\'")
  endif()
endfunction()

# "1.2.3.4" -> "1,2,3,4"; fewer parts are padded with zeros. Each part must
# fit the 16-bit fields of the fixed version block.
function(kaprix_version_to_commas version out_var)
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "kaprix_add_launcher: VERSION '${version}' must be 1 to 4 dotted numbers")
  endif()
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  set(result "")
  foreach(part IN LISTS parts)
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "kaprix_add_launcher: VERSION part '${part}' of '${version}' exceeds 65535")
    endif()
    # Leading zeros would make windres read the number as octal.
    math(EXPR part "${part}")
    list(APPEND result ${part})
  endforeach()
  string(REPLACE ";" "," result "${result}")
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

function(kaprix_add_launcher target)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "PAYLOAD;COMPANY;PRODUCT;VERSION;ICON;OUTPUT_NAME" "")
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kaprix_add_launcher(${target}): unexpected arguments: ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT KAPRIX_WINDOWS)
    message(FATAL_ERROR "kaprix_add_launcher(${target}) is only available in the Windows tree")
  endif()
  if(NOT TARGET kaprix_launcher_core)
    message(FATAL_ERROR "kaprix_add_launcher(${target}) needs kaprix_launcher_core: "
                        "call it only after add_subdirectory(launcher)")
  endif()
  if(NOT L_PAYLOAD)
    message(FATAL_ERROR "kaprix_add_launcher(${target}) needs PAYLOAD")
  endif()
  foreach(opt COMPANY PRODUCT)
    if(NOT DEFINED L_${opt})
      set(L_${opt} "${KAPRIX_${opt}_NAME}")
    endif()
  endforeach()
  if(NOT DEFINED L_VERSION)
    set(L_VERSION "${KAPRIX_PRODUCT_VERSION}")
  endif()
  kaprix_check_launcher_text(COMPANY "${L_COMPANY}")
  kaprix_check_launcher_text(PRODUCT "${L_PRODUCT}")
  kaprix_version_to_commas("${L_VERSION}" version_commas)

  get_filename_component(payload "${L_PAYLOAD}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(gen_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.launcher")
  file(MAKE_DIRECTORY "${gen_dir}")

  if(L_ICON)
    get_filename_component(icon "${L_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(icon_depends "${icon}")
  else()
    set(icon "${gen_dir}/${target}.ico")
    add_custom_command(
      OUTPUT "${icon}"
      COMMAND "${KAPRIX_MAKE_ICON}" -o "${icon}"
      DEPENDS "${KAPRIX_MAKE_ICON}"
      COMMENT "Generating default icon for ${target}"
      VERBATIM)
    set(icon_depends "${icon}")
  endif()

  set(KAPRIX_RC_ICON "${icon}")
  set(KAPRIX_RC_MANIFEST "${KAPRIX_RESOURCES_DIR}/launcher.manifest")
  set(KAPRIX_RC_PAYLOAD "${payload}")
  set(KAPRIX_RC_COMPANY "${L_COMPANY}")
  set(KAPRIX_RC_PRODUCT "${L_PRODUCT}")
  set(KAPRIX_RC_VERSION "${L_VERSION}")
  set(KAPRIX_RC_INTERNAL_NAME "${L_PRODUCT} v_${L_VERSION}")
  set(KAPRIX_VERSION_COMMAS "${version_commas}")
  foreach(path "${icon}" "${payload}" "${KAPRIX_RC_MANIFEST}")
    if(path MATCHES "[\"\\\\]")
      message(FATAL_ERROR "kaprix_add_launcher(${target}): path '${path}' cannot be quoted in a resource script")
    endif()
  endforeach()
  set(rc_file "${gen_dir}/${target}.rc")
  configure_file("${KAPRIX_RESOURCES_DIR}/launcher.rc.in" "${rc_file}" @ONLY)
  # windres records no dependencies of its own; without these a new payload
  # or icon would not rebuild the resource object.
  set_source_files_properties("${rc_file}" PROPERTIES
      OBJECT_DEPENDS "${payload};${icon_depends};${KAPRIX_RC_MANIFEST}")

  # The names are compiled into a per-launcher object so launchers with
  # different names can share one source tree and one core library.
  add_library(${target}_build_info OBJECT "${CMAKE_SOURCE_DIR}/launcher/build_info.cpp")
  target_compile_definitions(${target}_build_info PRIVATE
      "KAPRIX_COMPANY_NAME=\"${L_COMPANY}\""
      "KAPRIX_PRODUCT_NAME=\"${L_PRODUCT}\""
      "KAPRIX_PRODUCT_VERSION=\"${L_VERSION}\"")
  # Usage requirements (include folders, definitions) only; the core's
  # objects are linked once, by the executable below.
  target_link_libraries(${target}_build_info PRIVATE kaprix_launcher_core)

  add_executable(${target} WIN32
      "${CMAKE_SOURCE_DIR}/launcher/process_end.cpp"
      "${rc_file}")
  target_link_libraries(${target} PRIVATE kaprix_launcher_core ${target}_build_info kaprix_zstd)
  # -municode: wWinMain entry with the runtime's wide argv.
  # -mwindows: GUI subsystem, no console window of its own.
  # -static: no libstdc++/libgcc/libwinpthread DLL beside the one file.
  target_link_options(${target} PRIVATE -municode -mwindows -static)
  if(L_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${L_OUTPUT_NAME}")
  endif()

  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(Python3_Interpreter_FOUND)
    add_test(NAME ${target}.resources
             COMMAND "${Python3_EXECUTABLE}" "${KAPRIX_PE_CHECK}"
                     --exe "$<TARGET_FILE:${target}>"
                     --payload "${payload}"
                     --icon "${icon}"
                     --manifest "${KAPRIX_RC_MANIFEST}"
                     --company "${L_COMPANY}"
                     --product "${L_PRODUCT}"
                     --version "${L_VERSION}")
    set_tests_properties(${target}.resources PROPERTIES TIMEOUT 60 LABELS build)
    # Once per tree: show on a real launcher that the check also fails
    # when it should, so a passing check means something.
    get_property(checked GLOBAL PROPERTY KAPRIX_PE_CHECK_SELFTEST)
    if(NOT checked)
      set_property(GLOBAL PROPERTY KAPRIX_PE_CHECK_SELFTEST ${target})
      add_test(NAME kaprix_pe_check_selftest
               COMMAND "${Python3_EXECUTABLE}" "${KAPRIX_PE_CHECK_SELFTEST}"
                       --exe "$<TARGET_FILE:${target}>"
                       --payload "${payload}"
                       --icon "${icon}"
                       --manifest "${KAPRIX_RC_MANIFEST}"
                       --company "${L_COMPANY}"
                       --product "${L_PRODUCT}"
                       --version "${L_VERSION}")
      set_tests_properties(kaprix_pe_check_selftest PROPERTIES TIMEOUT 60 LABELS build)
    endif()
  else()
    message(WARNING "python3 not found: no resource check for ${target}")
  endif()
endfunction()
