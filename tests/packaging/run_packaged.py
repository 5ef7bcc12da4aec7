#!/usr/bin/env python3
"""Runs a packaged copy of the demo application under Wine, through the
Windows-side runner (which sees the full 32-bit exit code), and checks what
it prints and returns: arguments as given, the launcher's variables, the
unpacked files, a line of the packaged README, the plug-in's greeting, the
exit code, and that the unpacked folder is gone afterwards.

Needs WINEPREFIX (and a running wineserver) in the environment. Exits 0
when every case holds, 1 with one line per problem otherwise."""

import argparse
import ntpath
import os
import re
import subprocess
import sys
import tempfile

README_LINE = "Kaprix demo application: this file travelled inside the executable."

# (arguments after the program, expected 32-bit exit code, expected greeting)
CASES = [
    (["hello world", "--exit=7"], 7, "Hello, hello world! Greetings from the plug-in."),
    ([], 0, "Hello, packaged world! Greetings from the plug-in."),
    (["--exit=-2"], 0xFFFFFFFE, "Hello, packaged world! Greetings from the plug-in."),
    (['say "hi"', "C:\\dir with blank\\", "*.txt", "--exit=0x10000"], 0x10000,
     'Hello, say "hi"! Greetings from the plug-in.'),
]


def windows_path(path):
    # Wine maps the Linux root to drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path, prefix):
    if len(path) > 2 and path[1] == ":":
        drive = path[0].lower()
        rest = path[2:].replace("\\", "/")
        if drive == "z":
            return rest
        return os.path.join(prefix, "drive_" + drive) + rest
    return None


def same_folder(published, folder):
    """The launcher publishes its folder in the short (8.3) form where the
    volume keeps short names: each component is the long one or a short
    name of it (which holds a "~")."""
    a = published.split("\\")
    b = folder.split("\\")
    return len(a) == len(b) and all(x.lower() == y.lower() or "~" in x for x, y in zip(a, b))


def run_case(args, arguments, code, greeting, work, problems):
    exe = windows_path(args.exe)
    command_line = subprocess.list2cmdline([exe] + arguments)
    out_file = os.path.join(work, "out")
    err_file = os.path.join(work, "err")
    result_file = os.path.join(work, "result")
    # Wine's output goes to files, never into a pipe that its helper
    # processes could keep open.
    with open(result_file, "wb") as result:
        status = subprocess.call([args.wine, args.runner, "--stdout", windows_path(out_file),
                                  "--stderr", windows_path(err_file), "--timeout", "60000",
                                  "--", exe, command_line],
                                 stdout=result, stderr=subprocess.STDOUT, timeout=180)
    with open(result_file, "rb") as f:
        result_text = f.read().decode("utf-8", "replace")
    label = "run %s" % command_line
    if status != 0:
        problems.append("%s: runner failed (%d): %s" % (label, status, result_text.strip()))
        return
    with open(out_file, "rb") as f:
        out = f.read().decode("utf-8", "replace")
    with open(err_file, "rb") as f:
        err = f.read().decode("utf-8", "replace")

    m = re.search(r"exit_code=0x([0-9A-F]{8})", result_text)
    if not m:
        problems.append("%s: no exit code in %r" % (label, result_text))
    elif int(m.group(1), 16) != code:
        problems.append("%s: exit code 0x%s, expected 0x%08X" % (label, m.group(1), code))
    if err:
        problems.append("%s: unexpected standard error %r" % (label, err))

    lines = out.splitlines()
    expected = ["Kaprix demo application", "arguments: %d" % (len(arguments) + 1),
                "  argv[0]: %s" % exe]
    expected += ["  argv[%d]: %s" % (i + 1, a) for i, a in enumerate(arguments)]
    if lines[:len(expected)] != expected:
        problems.append("%s: arguments printed as %r, expected %r" % (label, lines[:len(expected)], expected))

    values = {}
    for line in lines:
        key, sep, value = line.partition(": ")
        if sep:
            values.setdefault(key, value)
    folder = values.get("application folder", "")
    want = {
        "KAPRIX_ONEFILE_EXECUTABLE": exe,
        "KAPRIX_ORIGINAL_ARGV0": exe,
        "README.txt, first line": README_LINE,
        "plug-in plugins\\greeting.dll says": greeting,
        "exit code": str(code),
    }
    for key, value in want.items():
        if values.get(key) != value:
            problems.append("%s: %r is %r, expected %r" % (label, key, values.get(key), value))
    if not same_folder(values.get("KAPRIX_ONEFILE_DIRECTORY", ""), ntpath.dirname(exe)):
        problems.append("%s: KAPRIX_ONEFILE_DIRECTORY is %r, expected the folder of %s"
                        % (label, values.get("KAPRIX_ONEFILE_DIRECTORY"), exe))
    parent = values.get("KAPRIX_ONEFILE_PARENT", "")
    start = values.get("KAPRIX_ONEFILE_START", "")
    if not (parent.isdigit() and start.isdigit()) or not folder.endswith("\\onefile_%s_%s" % (parent, start)):
        problems.append("%s: application folder %r does not match parent %r and start %r"
                        % (label, folder, parent, start))
    for name in args.expect_file:
        if not any(line.startswith("  %s (" % name) for line in lines):
            problems.append("%s: file %s not listed among the unpacked files" % (label, name))
    local = linux_path(folder, os.environ.get("WINEPREFIX", ""))
    if local is None or os.path.exists(local):
        problems.append("%s: application folder %r (%s) still exists after the run" % (label, folder, local))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--runner", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--expect-file", action="append", default=[],
                    help="relative name (backslashes) that must be among the unpacked files")
    args = ap.parse_args()
    if "WINEPREFIX" not in os.environ:
        print("run_packaged: WINEPREFIX is not set", file=sys.stderr)
        return 2
    problems = []
    with tempfile.TemporaryDirectory() as work:
        for arguments, code, greeting in CASES:
            run_case(args, arguments, code, greeting, work, problems)
    for p in problems:
        print(p)
    if not problems:
        print("%s: %d runs as expected" % (args.exe, len(CASES)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
