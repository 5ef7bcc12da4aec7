#!/usr/bin/env python3
"""End-to-end tests of the launcher's cleanup that need the Linux side of Wine:
unix symbolic links made inside the unpacked folder while the application runs,
console events through a pseudo-terminal, and the end of the session (which
needs the prefix's null graphics driver, and must run alone: it ends every
windowed process of the prefix).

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


LOCK = ".lock"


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
                     "KAPRIX_ONEFILE_EXECUTABLE", "KAPRIX_ORIGINAL_ARGV0"):
            env.pop(name, None)
        return env

    def app_arguments(self, extra, log=None, until=True):
        """The application's options: its log, the file it waits for (the case's
        own when until is True, none when False), then extra."""
        arguments = ["--log=" + windows_path(log or self.log)]
        if until:
            arguments.append("--until=" + windows_path(self.go if until is True else until))
        return arguments + extra

    def log_lines(self, log=None):
        try:
            with open(log or self.log, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def wait_ready(self, seconds=60, log=None):
        """The unpacked folder as a Linux path once the application is ready."""
        line = wait_for(
            lambda: next((l for l in self.log_lines(log) if l.startswith("ready ")), None), seconds)
        if not line:
            self.problem("the application never became ready; log %r" % self.log_lines(log))
            return None
        return linux_path(line.split(" ", 2)[2])

    def start_with_runner(self, extra, log=None, until=True, detached=False):
        """The launcher through the Windows-side runner, which reads the full
        32-bit exit code; returns the process and the file the runner reports to.
        Detached, whatever the launcher starts may outlive the run (no job, no
        standard handles)."""
        result = os.path.join(self.work, "runner_%d.txt" % time.monotonic_ns())
        exe = windows_path(self.args.exe)
        command_line = subprocess.list2cmdline([exe] + self.app_arguments(extra, log, until))
        options = ["--no-std-handles", "--leave-descendants"] if detached else []
        with open(result, "wb") as out:
            process = subprocess.Popen(
                [self.args.wine, self.args.runner, "--env", "TEMP=" + windows_path(self.temp),
                 "--env", "TMP=" + windows_path(self.temp), "--timeout", "120000"] + options +
                ["--", exe, command_line], stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT, env=self.environment())
        return process, result

    def run_quick(self, code):
        """A run whose application ends at once with code; true when it did."""
        process, result = self.start_with_runner(["--exit=%d" % code], until=False)
        got = self.runner_exit_code(process, result)
        if got != code:
            with open(result, encoding="utf-8", errors="replace") as f:
                self.problem("a quick run ended with %r, expected %d; it wrote %r"
                             % (got, code, f.read()))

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


def make_outside(c):
    """Files a link may lead to, outside the temporary folder; returns the folder."""
    outside = os.path.join(c.work, "outside")
    os.makedirs(os.path.join(outside, "dir", "sub"))
    for rel, text in (("dir/keep.txt", b"keep me\n"), ("dir/sub/deep.bin", bytes(range(256)) * 40),
                      ("file.txt", b"the user's own file\n")):
        with open(os.path.join(outside, rel), "wb") as f:
            f.write(text)
    return outside


def case_links(args):
    """Links to a folder and to a file outside, made inside the unpacked folder
    (at the top and in a subfolder) while the application runs: after the run
    everything they point to is there byte for byte. Wine cannot remove a unix
    link through any Win32 call, and a link to a file opens as its target, so
    the links stay with the folders above them; everything else goes."""
    c = Case(args, "links")
    outside = make_outside(c)
    os.makedirs(os.path.join(outside, "empty"))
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
        # The folder stays, so its lock file stays as well, for a later sweep.
        expected = {name: ("folder", None), name + "/data": ("folder", None),
                    name + LOCK: ("file", b"")}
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


def end_session(args, log):
    """wineboot --end-session: WM_QUERYENDSESSION and WM_ENDSESSION to every
    top-level window of the prefix; returns the seconds it took."""
    start = time.monotonic()
    with open(log, "ab") as out:
        subprocess.run([args.wine, "wineboot.exe", "--end-session"], stdin=subprocess.DEVNULL,
                       stdout=out, stderr=subprocess.STDOUT, timeout=120, env=dict(os.environ))
    return time.monotonic() - start


def case_session(args):
    """The session ends while the application runs. The parent's hidden window
    hears of it; the cleanup runs inside WM_ENDSESSION: the child gets its 5 s
    grace period (this one has no window and does not end by itself), is ended,
    the folder is deleted, and only then may the session end: the folder is gone
    by the time wineboot returns, and the launcher ends with the code of a
    process ended by a console event, never 0. The times go to the test log;
    wineboot alone (nothing of ours running) is measured for comparison."""
    c = Case(args, "session")
    # The application brings the prefix's desktop up before it is ready (Wine
    # starts it with the first window and ends it when the last windowed process
    # is gone); the parent makes its window half a second after the child has
    # started, which on a busy machine takes a while longer.
    process, result = c.start_with_runner(["--desktop"])
    target = c.wait_ready()
    time.sleep(3.0)
    seconds = end_session(args, os.path.join(c.work, "wineboot.log"))
    gone_then = target is not None and not os.path.exists(target)
    code = c.runner_exit_code(process, result)
    idle = end_session(args, os.path.join(c.work, "wineboot.log"))
    print("wineboot --end-session: %.2f s with the launcher running, %.2f s without; "
          "launcher exit code %s" % (seconds, idle, "0x%08X" % code if code is not None else "?"))
    if not gone_then:
        c.problem("the unpacked folder was still there when the session ended")
    if code != 0xC000013A:
        c.problem("exit code %r, expected 0xC000013A: the child was ended by the launcher" % code)
    if seconds < 4.5 or seconds > 30:
        c.problem("the end of the session took %.2f s; the cleanup gives the child 5 s" % seconds)
    if any(line.startswith("ending") for line in c.log_lines()):
        c.problem("the application ended by itself: %r" % c.log_lines())
    return c.finish()


def case_stale(args):
    """Parents killed while their children run (as from Task Manager). Each
    folder stays while its child runs (a later run leaves it alone), and the
    first run after the child has ended removes folder and lock. A lock that a
    grandchild inherited keeps its folder until the grandchild ends. A link in a
    stale folder is not followed; a folder of the same name pattern without a
    lock file is never touched."""
    c = Case(args, "stale")
    outside = make_outside(c)
    before = snapshot(outside)
    foreign = os.path.join(c.temp, "onefile_1_2")
    os.makedirs(os.path.join(foreign, "data"))
    with open(os.path.join(foreign, "data", "mine.txt"), "wb") as f:
        f.write(b"another program's\n")

    def killed_run(name, extra):
        log = os.path.join(c.work, name + ".log")
        go = os.path.join(c.work, name + ".go")
        process, result = c.start_with_runner(["--kill-parent"] + extra, log=log, until=go,
                                              detached=True)
        target = c.wait_ready(log=log)
        code = c.runner_exit_code(process, result)
        if code != 99 or "parent killed" not in c.log_lines(log):
            c.problem("%s: the parent was not killed (exit code %r, log %r)"
                      % (name, code, c.log_lines(log)))
        return target, log, go

    def end_child(log, go):
        open(go, "w").close()
        if not wait_for(lambda: any(l.startswith("ending") for l in c.log_lines(log)), 30):
            c.problem("a child did not end: %r" % c.log_lines(log))
            return
        # Until its process is gone and with it its handles: asked inside Wine
        # by the process id the application logged ("ready <pid> <folder>").
        ready = next((l for l in c.log_lines(log) if l.startswith("ready ")), "")
        pid = ready.split(" ")[1] if ready.count(" ") >= 2 else ""
        gone = subprocess.run([args.wine, args.sleeper, "--gone", pid, "30000"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        if gone != 0:
            c.problem("a child's process did not end (pid %r, waiter %r)" % (pid, gone))

    def present(target):
        return target is not None and os.path.isdir(target) and os.path.exists(target + LOCK)

    plain, plain_log, plain_go = killed_run("plain", [])
    linked, linked_log, linked_go = killed_run("linked", [])
    held, held_log, held_go = killed_run("held", ["--hold=" + windows_path(args.sleeper),
                                                  "--ms=10000"])
    held_ready = time.monotonic()
    c.run_quick(3)
    for name, target in (("plain", plain), ("linked", linked), ("held", held)):
        if not present(target):
            c.problem("%s: folder or lock gone while the child runs" % name)

    for log, go in ((plain_log, plain_go), (linked_log, linked_go), (held_log, held_go)):
        end_child(log, go)
    if linked:
        for link, goal in (("dirlink", "dir"), ("data/filelink", "file.txt")):
            os.symlink(os.path.join(outside, goal), os.path.join(linked, link))
    c.run_quick(4)
    if plain is None or os.path.exists(plain) or os.path.exists(plain + LOCK):
        c.problem("plain: the stale folder or its lock is still there")
    if linked:
        left = sorted(snapshot(linked))
        if left != ["data", "data/filelink", "dirlink"]:
            c.problem("linked: left %r, expected only the links and the folder above one" % left)
        if not os.path.exists(linked + LOCK):
            c.problem("linked: the lock went although the folder stays")
    if not present(held):
        c.problem("held: the grandchild's lock did not keep its folder")

    wait_for(lambda: time.monotonic() - held_ready > 11, 15, 0.2)  # the grandchild sleeps 10 s
    c.run_quick(5)
    if held is None or os.path.exists(held) or os.path.exists(held + LOCK):
        c.problem("held: the folder or its lock is still there after the grandchild ended")
    if snapshot(outside) != before:
        c.problem("what the links point to changed")
    if sorted(snapshot(foreign)) != ["data", "data/mine.txt"]:
        c.problem("a folder of the same name pattern without a lock was touched")
    return c.finish()


CASES = {"links": case_links, "interrupt": case_interrupt, "session": case_session,
         "stale": case_stale}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--runner", required=True)
    ap.add_argument("--exe", required=True, help="launcher carrying app_wait")
    ap.add_argument("--sleeper", help="a program that sleeps the milliseconds it is given")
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
