#!/usr/bin/env python3
"""End-to-end tests of the launcher's cleanup that need the Linux side of Wine:
unix symbolic links made inside the unpacked folder while the application runs,
console events through a pseudo-terminal, and the end of the session.

The launcher under test carries app_wait (tests/apps/app_wait.cpp) as its main
library and data\\note.txt beside it. Every case runs in a fresh folder that is
also the launcher's TEMP; links are made with os.symlink and removed with
shutil.rmtree, which never follows them.

Needs WINEPREFIX (and a running wineserver) in the environment. Exits 0 when
every check of the case holds, 1 with one line per problem otherwise."""

import argparse
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def windows_path(path):
    # Wine maps the Linux root to drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path):
    """A Windows path of the prefix as a Linux path, through its drive links."""
    drive, rest = path[0].lower(), path[2:].replace("\\", "/")
    return os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive + ":") + rest


def wait_for(predicate, seconds, step=0.02):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def snapshot(root):
    """Every entry below root without following links: name -> kind and bytes."""
    entries = {}
    for folder, dirs, files in os.walk(root, followlinks=False):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                entries[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[rel] = ("folder", None)
            else:
                with open(path, "rb") as f:
                    entries[rel] = ("file", f.read())
    return entries


class Case:
    """One case's folder: temp/ (the launcher's TEMP), a log the application
    appends to, and the file whose creation tells the application to end."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.problems = []
        self.work = tempfile.mkdtemp(prefix="cleanup_%s_" % name, dir=os.getcwd())
        self.temp = os.path.join(self.work, "temp")
        os.mkdir(self.temp)
        self.log = os.path.join(self.work, "app.log")
        self.go = os.path.join(self.work, "go")

    def problem(self, text):
        self.problems.append("%s: %s" % (self.name, text))

    def environment(self):
        env = dict(os.environ)
        env["TEMP"] = env["TMP"] = windows_path(self.temp)
        for name in ("KAPRIX_ONEFILE_PARENT", "KAPRIX_ONEFILE_START", "KAPRIX_ONEFILE_DIRECTORY",
                     "KAPRIX_ORIGINAL_ARGV0"):
            env.pop(name, None)
        return env

    def app_arguments(self, extra):
        return ["--log=" + windows_path(self.log), "--until=" + windows_path(self.go)] + extra

    def log_lines(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def wait_ready(self, seconds=60):
        """The unpacked folder as a Linux path once the application is ready."""
        line = wait_for(lambda: next((l for l in self.log_lines() if l.startswith("ready ")), None),
                        seconds)
        if not line:
            self.problem("the application never became ready; log %r" % self.log_lines())
            return None
        return linux_path(line.split(" ", 2)[2])

    def start_with_runner(self, extra):
        """The launcher through the Windows-side runner, which reads the full
        32-bit exit code; returns the process and the file the runner reports to."""
        result = os.path.join(self.work, "runner.txt")
        exe = windows_path(self.args.exe)
        command_line = subprocess.list2cmdline([exe] + self.app_arguments(extra))
        with open(result, "wb") as out:
            process = subprocess.Popen(
                [self.args.wine, self.args.runner, "--env", "TEMP=" + windows_path(self.temp),
                 "--env", "TMP=" + windows_path(self.temp), "--timeout", "120000", "--", exe,
                 command_line], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                env=self.environment())
        return process, result

    def runner_exit_code(self, process, result):
        process.wait(timeout=180)
        with open(result, encoding="utf-8", errors="replace") as f:
            text = f.read()
        m = re.search(r"exit_code=0x([0-9A-F]{8})", text)
        if not m:
            self.problem("no exit code from the runner: %r" % text)
            return None
        return int(m.group(1), 16)

    def finish(self):
        shutil.rmtree(self.work, ignore_errors=True)
        return self.problems


def case_links(args):
    """Links to a folder and to a file outside, made inside the unpacked folder
    (at the top and in a subfolder) while the application runs: after the run
    everything they point to is there byte for byte. Wine cannot remove a unix
    link through any Win32 call, and a link to a file opens as its target, so
    the links stay with the folders above them; everything else goes."""
    c = Case(args, "links")
    outside = os.path.join(c.work, "outside")
    os.makedirs(os.path.join(outside, "dir", "sub"))
    os.makedirs(os.path.join(outside, "empty"))
    for rel, text in (("dir/keep.txt", b"keep me\n"), ("dir/sub/deep.bin", bytes(range(256)) * 40),
                      ("file.txt", b"the user's own file\n")):
        with open(os.path.join(outside, rel), "wb") as f:
            f.write(text)
    before = snapshot(outside)

    process, result = c.start_with_runner(["--exit=0x1234"])
    target = c.wait_ready()
    links = {"dirlink": "dir", "filelink": "file.txt", "emptylink": "empty",
             "data/dirlink": "dir", "data/filelink": "file.txt"}
    if target:
        for link, goal in links.items():
            os.symlink(os.path.join(outside, goal), os.path.join(target, link))
    open(c.go, "w").close()
    code = c.runner_exit_code(process, result)
    if code is not None and code != 0x1234:
        c.problem("exit code 0x%08X, expected 0x00001234" % code)

    after = snapshot(outside)
    if after != before:
        changed = sorted(set(before.items()) ^ set(after.items()))
        c.problem("what the links point to changed: %r" % [k for k, _ in changed])
    if target:
        name = os.path.basename(target)
        left = snapshot(c.temp)
        expected = {name: ("folder", None), name + "/data": ("folder", None)}
        for link, goal in links.items():
            expected[name + "/" + link] = ("link", os.path.join(outside, goal))
        if left != expected:
            c.problem("left in TEMP %r, expected only the links and the folders above them %r"
                      % (sorted(left), sorted(expected)))
    return c.finish()


def run_in_terminal(c, extra, wait_before_go):
    """Runs the launcher under a pseudo-terminal, sends SIGINT to its process group
    (Wine turns it into Ctrl+C for every process of the console) once the
    application is ready, waits up to wait_before_go seconds for the run to end
    by itself, then tells the application to end. Returns the exit code (the low
    8 bits, as Linux sees it), the seconds from the signal to the end, the
    unpacked folder, and whether the run was still going when the wait was over.
    (Run from a terminal, Wine gives the launcher the terminal's TEMP of the
    prefix, not the case's folder.)"""
    exe = windows_path(c.args.exe)
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(c.args.wine, [c.args.wine, exe] + c.app_arguments(extra), c.environment())
    os.set_blocking(fd, False)
    target = c.wait_ready()
    time.sleep(0.3)
    sent = time.monotonic()
    os.killpg(os.getpgid(pid), signal.SIGINT)
    status = None
    went_on = False
    go_at = sent + wait_before_go
    end = sent + 60
    while status is None and time.monotonic() < end:
        if not went_on and time.monotonic() >= go_at:
            went_on = True
            open(c.go, "w").close()
        try:
            os.read(fd, 4096)  # keep the terminal drained
        except OSError:
            pass
        done, raw = os.waitpid(pid, os.WNOHANG)
        if done:
            status = raw
        else:
            time.sleep(0.02)
    os.close(fd)
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        c.problem("the launcher did not end")
        return None, None, target, went_on
    return os.waitstatus_to_exitcode(status), time.monotonic() - sent, target, went_on


def case_interrupt(args):
    """Ctrl+C reaches the parent and the child alike. An application that
    handles it keeps running, later ends with its own code, and the folder is
    removed; one that ends on it ends with its code, and the folder is removed
    as well. The times go to the test log."""
    problems = []

    c = Case(args, "interrupt_handled")
    code, seconds, target, running = run_in_terminal(c, ["--ctrl=ignore", "--exit=7"], 6.0)
    if running is not True:
        c.problem("the run ended within 6 s of Ctrl+C; log %r" % c.log_lines())
    if code != 7:
        c.problem("exit code %r, expected 7; log %r" % (code, c.log_lines()))
    if "ctrl 0" not in c.log_lines() or "ending 7" not in c.log_lines():
        c.problem("the application did not see Ctrl+C and end itself: %r" % c.log_lines())
    if target and os.path.exists(target):
        c.problem("the unpacked folder is still there")
    problems += c.finish()

    c = Case(args, "interrupt_ends")
    code, seconds, target, _ = run_in_terminal(c, ["--ctrl=exit:42"], 10.0)
    if code != 42:
        c.problem("exit code %r, expected 42; log %r" % (code, c.log_lines()))
    if target and os.path.exists(target):
        c.problem("the unpacked folder is still there")
    if seconds is not None:
        print("application ending on Ctrl+C: launcher ended %.2f s after the signal" % seconds)
        if seconds > 4.5:
            c.problem("the launcher took %.2f s to end after its child ended" % seconds)
    problems += c.finish()

    # Without a handler of its own, the system's default ends the application:
    # Windows with 0xC000013A, Wine with 0. Either way it is the application's
    # code that is passed on.
    c = Case(args, "interrupt_default")
    code, seconds, target, _ = run_in_terminal(c, [], 10.0)
    print("application without a handler: exit code %r, %.2f s after the signal"
          % (code, seconds if seconds is not None else -1))
    if code not in (0, 0x3A) or "ending 0" in c.log_lines():
        c.problem("exit code %r, log %r: the application should have been ended by the event"
                  % (code, c.log_lines()))
    if target and os.path.exists(target):
        c.problem("the unpacked folder is still there")
    problems += c.finish()
    return problems


CASES = {"links": case_links, "interrupt": case_interrupt}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--runner", required=True)
    ap.add_argument("--exe", required=True, help="launcher carrying app_wait")
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    args = ap.parse_args()
    if "WINEPREFIX" not in os.environ:
        print("cleanup_e2e: WINEPREFIX is not set", file=sys.stderr)
        return 2
    problems = CASES[args.case](args)
    for p in problems:
        print("cleanup_e2e: " + p)
    if not problems:
        print("cleanup_e2e: %s: all checks hold" % args.case)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
