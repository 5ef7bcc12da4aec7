# Drives pack-payload as a user would: exit codes, messages, the summary,
# the listing of what it wrote, and no stray files after a failure.
# Run with -DTOOL=<pack-payload> -DWORK=<scratch folder>.

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/app/lib")
file(WRITE "${WORK}/app/main.dll" "main library bytes\n")
file(WRITE "${WORK}/app/lib/b.txt" "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n")
file(WRITE "${WORK}/app/a.txt" "")

function(expect_run code out_regex err_regex)
  execute_process(COMMAND "${TOOL}" ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL code)
    message(FATAL_ERROR "pack-payload ${ARGN}: exit ${rc}, wanted ${code}\nstdout: ${out}\nstderr: ${err}")
  endif()
  if(NOT out MATCHES "${out_regex}")
    message(FATAL_ERROR "pack-payload ${ARGN}: stdout does not match ${out_regex}:\n${out}")
  endif()
  if(NOT err MATCHES "${err_regex}")
    message(FATAL_ERROR "pack-payload ${ARGN}: stderr does not match ${err_regex}:\n${err}")
  endif()
endfunction()

# Usage errors: exit 1, one line naming the problem.
expect_run(1 "^$" "no output file" --main main.dll "${WORK}/app")
expect_run(1 "^$" "no main library" -o "${WORK}/p" "${WORK}/app")
expect_run(1 "^$" "no folder to pack" -o "${WORK}/p" --main main.dll)
expect_run(1 "^$" "--level needs a whole number" -o "${WORK}/p" --main main.dll --level x "${WORK}/app")
expect_run(1 "^$" "window log 28 is outside 10..27" -o "${WORK}/p" --main main.dll --window-log 28 "${WORK}/app")
expect_run(1 "^$" "unknown option \"--fast\"" --fast)
expect_run(1 "^$" "--list takes only the file" --list x -o y)

# Refused input: exit 2, nothing written.
expect_run(2 "^$" "main file \"nope.dll\" is not among the files" -o "${WORK}/p" --main nope.dll "${WORK}/app")
expect_run(2 "^$" "lies inside the folder" -o "${WORK}/app/out.bin" --main main.dll "${WORK}/app")
if(EXISTS "${WORK}/p" OR EXISTS "${WORK}/p.tmp" OR EXISTS "${WORK}/app/out.bin")
  message(FATAL_ERROR "a refused run left an output file")
endif()

# A good run with a summary line, and a listing of the result.
expect_run(0 "3 files, .* MB in, .* MB out .*MB/s" "^$" -o "${WORK}/p" --main "main.dll" "${WORK}/app")
expect_run(0 "^$" "^$" --quiet -o "${WORK}/q" --main "main.dll" --single-frame --level 1 "${WORK}/app")
expect_run(0 "frame 1 at offset 3: .*checksum yes\nframe 2 .*checksum yes\nframe 3 .*frame index of 2 frames.*\nframe 4 .*fingerprint.*main.dll\n.*a.txt\n.*lib\\\\b.txt\n3 entries"
           "^$" --list "${WORK}/p")
expect_run(1 "^$" "frame size 100 is below 65536" -o "${WORK}/p" --main main.dll --frame-size 100 "${WORK}/app")
expect_run(1 "^$" "--frame-size needs a number" -o "${WORK}/p" --main main.dll --frame-size 4M "${WORK}/app")
# The largest window the launcher decodes is still there on request.
expect_run(0 "^$" "^$" --quiet -o "${WORK}/w27" --main "main.dll" --single-frame --window-log 27 "${WORK}/app")
expect_run(0 "frame 1 .*window 134,217,728 bytes" "^$" --list "${WORK}/w27")

# A broken payload: exit 2 with where and why.
file(WRITE "${WORK}/broken" "VYq")
expect_run(2 ".*" "no payload header" --list "${WORK}/broken")
expect_run(2 ".*" "cannot open" --list "${WORK}/does-not-exist")
