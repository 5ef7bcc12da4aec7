# kaprix_add_test(NAME n COMMAND target-or-path [args...]
#                 [TIMEOUT s] [LABELS l...] [ENVIRONMENT VAR=value...]
#                 [WORKING_DIRECTORY dir])
#
# Host tree: a plain add_test. Windows tree: the command runs under Wine in
# a prefix private to this build tree, and the test requires the fixture
# that creates the prefix and keeps one wineserver up for the whole run.
# Wine cuts exit codes to 8 bits on the Linux side; tests that need the full
# 32-bit code must read it on the Windows side.

if(KAPRIX_WINDOWS)
  find_program(KAPRIX_WINE NAMES wine wine-stable)
  if(NOT KAPRIX_WINE)
    message(WARNING "wine not found: Windows tests will fail to run; run scripts/setup.sh")
    set(KAPRIX_WINE wine)
  endif()
  set(KAPRIX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  # Also disables the Mono/Gecko install prompts, which would hang headless.
  set(KAPRIX_WINE_ENVIRONMENT
      "WINEPREFIX=${KAPRIX_WINEPREFIX}"
      "WINEDEBUG=-all"
      "WINEDLLOVERRIDES=mscoree,mshtml=")

  add_test(NAME kaprix_wine_start
           COMMAND ${CMAKE_COMMAND} -DACTION=start -DWINEPREFIX=${KAPRIX_WINEPREFIX}
                   -P ${CMAKE_CURRENT_LIST_DIR}/KaprixWineServer.cmake)
  add_test(NAME kaprix_wine_stop
           COMMAND ${CMAKE_COMMAND} -DACTION=stop -DWINEPREFIX=${KAPRIX_WINEPREFIX}
                   -P ${CMAKE_CURRENT_LIST_DIR}/KaprixWineServer.cmake)
  set_tests_properties(kaprix_wine_start PROPERTIES
                       FIXTURES_SETUP kaprix_wine TIMEOUT 300 LABELS wine)
  set_tests_properties(kaprix_wine_stop PROPERTIES
                       FIXTURES_CLEANUP kaprix_wine TIMEOUT 60 LABELS wine)
endif()

function(kaprix_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "NAME;TIMEOUT;WORKING_DIRECTORY"
                        "COMMAND;LABELS;ENVIRONMENT")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kaprix_add_test: unexpected arguments: ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_NAME OR NOT T_COMMAND)
    message(FATAL_ERROR "kaprix_add_test needs NAME and COMMAND")
  endif()
  list(POP_FRONT T_COMMAND program)
  if(TARGET ${program})
    set(program "$<TARGET_FILE:${program}>")
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()

  if(KAPRIX_WINDOWS)
    add_test(NAME ${T_NAME} COMMAND ${KAPRIX_WINE} ${program} ${T_COMMAND}
             WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    set(environment ${KAPRIX_WINE_ENVIRONMENT} ${T_ENVIRONMENT})
    set_tests_properties(${T_NAME} PROPERTIES
                         ENVIRONMENT "${environment}"
                         FIXTURES_REQUIRED kaprix_wine)
    set(default_timeout 300)
  else()
    add_test(NAME ${T_NAME} COMMAND ${program} ${T_COMMAND}
             WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    if(T_ENVIRONMENT)
      set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    set(default_timeout 120)
  endif()

  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${default_timeout})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
