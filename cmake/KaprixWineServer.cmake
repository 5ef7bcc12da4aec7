# Script run by the CTest fixture of the Windows tree:
#   cmake -DACTION=start|stop -DWINEPREFIX=<dir> -P KaprixWineServer.cmake
# start: keeps one persistent wineserver up for the prefix, creates the
#        prefix on first use and boots its services, so that tests neither
#        pay for a server start each nor start Wine's services themselves.
#        The prefix gets the null graphics driver: windows can then be made
#        without a display (hidden ones, as on Windows, where a desktop is
#        always there), and `wineboot --end-session` sends them the messages
#        of a logoff.
# stop:  stops the wineserver of this prefix only (other prefixes and other
#        people's Wine sessions are untouched).
#
# Every Wine command here gets /dev/null or a log file as its standard
# streams. The server daemonizes and Wine's services (services.exe,
# explorer.exe, ...) live as long as the server; any of them holding an
# inherited pipe would keep execute_process, or CTest reading a test's
# output, waiting until the timeout. For the same reason the services are
# booted here rather than by the first test's wine process.

if(NOT WINEPREFIX OR NOT ACTION)
  message(FATAL_ERROR "usage: cmake -DACTION=start|stop -DWINEPREFIX=<dir> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")
# No Mono or Gecko install prompts while the prefix is created.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")

find_program(WINESERVER NAMES wineserver wineserver-stable)
find_program(WINEBOOT NAMES wineboot wineboot-stable)
find_program(WINE NAMES wine wine-stable)
if(NOT WINESERVER OR NOT WINEBOOT OR NOT WINE)
  message(FATAL_ERROR "wine/wineserver/wineboot not found; run scripts/setup.sh")
endif()

set(log "${WINEPREFIX}.log")

if(ACTION STREQUAL "stop")
  # -k fails when no server runs; that is the state we want anyway.
  execute_process(COMMAND "${WINESERVER}" -k
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
                  RESULT_VARIABLE rc TIMEOUT 30)
  message(STATUS "wineserver -k for ${WINEPREFIX}: ${rc}")
  return()
endif()

if(NOT ACTION STREQUAL "start")
  message(FATAL_ERROR "unknown ACTION '${ACTION}'")
endif()

file(MAKE_DIRECTORY "${WINEPREFIX}")
# Non-zero when a server of this prefix already runs (a parallel test run's,
# or one left from an interrupted run); the tests then share that one.
execute_process(COMMAND "${WINESERVER}" -p
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
                RESULT_VARIABLE rc TIMEOUT 30)
if(NOT rc EQUAL 0)
  message(STATUS "A wineserver already runs for ${WINEPREFIX}; sharing it")
endif()

# The stamp is written only after a complete `wineboot -i`, so a prefix
# whose creation was cut short is set up again rather than half used.
set(stamp "${WINEPREFIX}/.kaprix-prefix-ready")
if(EXISTS "${stamp}")
  set(boot_args "")
  set(boot_timeout 120)
else()
  message(STATUS "Creating Wine prefix ${WINEPREFIX} (first run only; log in ${log})")
  set(boot_args -i)
  set(boot_timeout 300)
endif()
execute_process(COMMAND "${WINEBOOT}" ${boot_args}
                INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}"
                RESULT_VARIABLE rc TIMEOUT ${boot_timeout})
if(NOT rc EQUAL 0)
  file(READ "${log}" log_text)
  message(FATAL_ERROR "wineboot ${boot_args} failed for ${WINEPREFIX}: ${rc}\n${log_text}")
endif()
if(NOT EXISTS "${stamp}")
  file(WRITE "${stamp}" "")
endif()

# The graphics driver is read when the prefix's desktop starts, which the boot
# above has done: once the setting is made, the prefix's server (and with it
# the desktop) is started afresh. Once per prefix; the stamp remembers it.
set(graphics_stamp "${WINEPREFIX}/.kaprix-prefix-graphics-null")
if(NOT EXISTS "${graphics_stamp}")
  message(STATUS "Setting the null graphics driver for ${WINEPREFIX}")
  execute_process(COMMAND "${WINE}" reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f
                  INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}"
                  RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0)
    file(READ "${log}" log_text)
    message(FATAL_ERROR "setting the graphics driver failed for ${WINEPREFIX}: ${rc}\n${log_text}")
  endif()
  foreach(step "${WINESERVER};-k" "${WINESERVER};-w" "${WINESERVER};-p" "${WINEBOOT}")
    execute_process(COMMAND ${step}
                    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null TIMEOUT 120)
  endforeach()
  file(WRITE "${graphics_stamp}" "")
endif()
message(STATUS "wineserver up for ${WINEPREFIX}")
