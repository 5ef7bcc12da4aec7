#!/usr/bin/env python3
"""End-to-end tests of the console launcher's progress line, driven from the
Linux side: the launcher runs under a pseudo-terminal, as it would in a
terminal window, and what reaches the terminal is played back on a small
screen model.

An application of many files (app_echo.dll as its main library) is packed with
the console launcher in temp and in cache mode. Once a start's trace names
its fourth unpacked file (the launcher's clock starts with the first bytes
written, so it runs by then), the test stops the process for 700 ms
(SIGSTOP, then SIGCONT): the unpacking then still runs past the line's half
second on a machine of any speed, as it would from a slow disk. Cases:

  terminal     temp mode in a terminal: the line is written (the product's
               name, a percentage, megabytes), and it is gone from the screen
               before the application writes its first line
  redirected   the same start with standard error redirected to a file and
               standard output still on the terminal: no line anywhere, and
               the trace says why
  cache        cache mode: a first start in a terminal writes the line, a
               repeat start, which unpacks nothing, writes none
  damaged      a payload damaged halfway through its last frame: the line is
               gone before the launcher's error line, which begins a row
  interrupt    Ctrl+C while the line shows and the files are written: the
               line is gone, the writers stop, the folder and its lock file
               are removed whole, the application never starts, and the
               launcher ends

Needs WINEPREFIX (and a running wineserver) in the environment. Exits 0 when
every check holds, 1 with one line per problem otherwise."""

import argparse
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
import console_run  # noqa: E402  (the pseudo-terminal, shared with the packaging tests)

PRODUCT = "Progress Test"
COMPANY = "Kaprix Progress Tests"
LEAD = "Unpacking " + PRODUCT + ": "
COLUMNS = 120


def windows_path(path):
    # Wine maps the Linux root to drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path):
    """A Windows path of the prefix as a Linux path, through its drive links."""
    drive, rest = path[0].lower(), path[2:].replace("\\", "/")
    return os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive + ":") + rest


class Screen:
    """The terminal's rows as text, for what Wine's console writes to a
    terminal: printable characters, carriage return, line feed, and the few
    escape sequences it uses (cursor moves and positions, erasing a line or
    the screen, showing and hiding the cursor)."""

    def __init__(self):
        self.rows = [[]]
        self.row = 0
        self.column = 0

    def line(self, row):
        return "".join(self.rows[row]).rstrip() if row < len(self.rows) else ""

    def lines(self):
        return [self.line(i) for i in range(len(self.rows))]

    def _ensure_row(self):
        while len(self.rows) <= self.row:
            self.rows.append([])

    def _put(self, ch):
        self._ensure_row()
        cells = self.rows[self.row]
        while len(cells) <= self.column:
            cells.append(" ")
        cells[self.column] = ch
        self.column += 1

    def feed(self, text):
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                m = re.match(r"\x1b\[([0-9;?]*)([A-Za-z])", text[i:])
                if not m:
                    i += 1
                    continue
                self._escape(m.group(1), m.group(2))
                i += m.end()
                continue
            if ch == "\r":
                self.column = 0
            elif ch == "\n":
                self.row += 1
                self._ensure_row()
            elif ch == "\b":
                self.column = max(0, self.column - 1)
            elif ch >= " ":
                self._put(ch)
            i += 1

    def _escape(self, parameters, final):
        numbers = [int(p) if p.isdigit() else 0 for p in parameters.lstrip("?").split(";")]
        first = numbers[0] if numbers else 0
        if parameters.startswith("?"):
            return  # modes: the cursor shown or hidden
        if final == "C":
            self.column += max(first, 1)
        elif final == "D":
            self.column = max(0, self.column - max(first, 1))
        elif final == "A":
            self.row = max(0, self.row - max(first, 1))
        elif final == "B":
            self.row += max(first, 1)
        elif final in "Hf":
            self.row = max((numbers[0] if numbers else 1) - 1, 0)
            self.column = max((numbers[1] if len(numbers) > 1 else 1) - 1, 0)
        elif final == "G":
            self.column = max(first - 1, 0)
        elif final == "K":
            self._ensure_row()
            cells = self.rows[self.row]
            if first == 0:
                del cells[self.column:]
            elif first == 1:
                for c in range(min(self.column + 1, len(cells))):
                    cells[c] = " "
            else:
                self.rows[self.row] = []
        elif final == "J":
            if first == 2 or first == 3:
                self.rows = [[] for _ in self.rows]
            elif first == 0:
                self._ensure_row()
                del self.rows[self.row][self.column:]
                del self.rows[self.row + 1:]
        self._ensure_row()


def make_application(work, dll):
    """app_echo.dll and 1,500 files of 2 to 8 KiB of seeded random bytes
    (which do not compress): several hundred milliseconds of unpacking."""
    app = os.path.join(work, "app")
    os.makedirs(app)
    shutil.copy(dll, os.path.join(app, "app_echo.dll"))
    rng = random.Random(26)
    for i in range(1500):
        folder = os.path.join(app, "data", "d%02d" % (i % 30))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d.bin" % i), "wb") as f:
            f.write(rng.randbytes(rng.randint(2048, 8192)))
    return app


def pack(args, app, out, mode):
    subprocess.run([args.pack, "-q", "--console", "--main", "app_echo.dll", "--mode", mode,
                    "--company", COMPANY, "--product", PRODUCT, "-o", out, app], check=True)


class Run:
    """One start of the launcher with its trace in a file of its own; standard
    error on the terminal, or in a file when err_file is given."""

    def __init__(self, args, work, exe, name, err_file=None):
        self.args = args
        self.trace = os.path.join(work, name + ".trace")
        self.err_file = err_file
        self.output = b""
        self.code = None
        self.held = False
        self.interrupted_at = None
        self.exe = exe

    def trace_lines(self):
        try:
            with open(self.trace, encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def progress(self):
        """The trace's progress lines, "progress: " cut off."""
        return [l.split(" progress: ", 1)[1] for l in self.trace_lines() if " progress: " in l]

    def start(self, hold, interrupt=False):
        env = dict(os.environ)
        env["KAPRIX_ONEFILE_TRACE"] = windows_path(self.trace)
        for name in ("KAPRIX_ONEFILE_PARENT", "KAPRIX_ONEFILE_START"):
            env.pop(name, None)

        def hold_once_unpacking(process, master, output):
            if hold and not self.held and sum(" unpack: file " in l
                                              for l in self.trace_lines()) >= 4:
                # The unpacking, and the launcher's clock, have begun: stop
                # it long enough to pass the half second whatever the
                # machine's speed. (Held before the first bytes, the clock
                # would start only after the hold.)
                os.kill(process.pid, signal.SIGSTOP)
                time.sleep(0.7)
                os.kill(process.pid, signal.SIGCONT)
                self.held = True
            elif (interrupt and self.held and self.interrupted_at is None and
                  any(l.endswith(": writing the line") for l in self.trace_lines())):
                # Ctrl+C to the terminal's process group, as the terminal
                # sends it, while the line shows and the files are written.
                os.killpg(process.pid, signal.SIGINT)
                self.interrupted_at = time.monotonic()

        err = open(self.err_file, "wb") if self.err_file else None
        try:
            # Wide enough for the whole line with the product's name.
            self.code, self.output, _ = console_run.run_in_terminal(
                [self.args.wine, windows_path(self.exe), "--exit=7"], 120, env=env, stderr=err,
                on_poll=hold_once_unpacking, columns=COLUMNS)
        finally:
            if err:
                err.close()
        return self

    def text(self):
        return self.output.decode("utf-8", "replace")


def check_shown(problems, label, run):
    """The line was written, and gone from the screen when the application
    wrote its first line."""
    text = run.text()
    if run.code != 7:
        problems.append("%s: exit code %r, expected 7; trace %r" % (label, run.code, run.trace_lines()))
    if not run.held:
        problems.append("%s: the unpacking was over before the test could hold it" % label)
    first_output = text.find("argc=")
    if first_output < 0:
        problems.append("%s: the application wrote nothing: %r" % (label, text))
        return
    shown = re.search(re.escape(LEAD) + r"\d{1,3}% \(\d+\.\d of \d+\.\d MB\)", text)
    if not shown or shown.start() > first_output:
        problems.append("%s: no progress line before the application's output: %r" % (label, text))
    screen = Screen()
    screen.feed(text[:first_output])
    left = [l for l in screen.lines() if "Unpacking" in l]
    if left:
        problems.append("%s: the line was still on the screen when the application started: %r"
                        % (label, left))
    screen.feed(text[first_output:])
    if not any(l.startswith("argc=") for l in screen.lines()):
        problems.append("%s: the application's first line does not begin a row: %r"
                        % (label, screen.lines()))
    progress = run.progress()
    if not any(p.startswith("unpacking still runs after ") and p.endswith("ms: writing the line")
               for p in progress) or "line erased" not in progress:
        problems.append("%s: the trace does not say the line was written and erased: %r"
                        % (label, progress))
    print("%s: %d progress writes, trace %r" % (label, text.count(LEAD), progress))


def case_terminal(args, work, exe):
    problems = []
    check_shown(problems, "terminal", Run(args, work, exe, "terminal").start(hold=True))
    return problems


def case_redirected(args, work, exe):
    problems = []
    err_file = os.path.join(work, "redirected.err")
    run = Run(args, work, exe, "redirected", err_file).start(hold=True)
    with open(err_file, "rb") as f:
        err = f.read()
    if run.code != 7:
        problems.append("redirected: exit code %r, expected 7" % run.code)
    if not run.held:
        problems.append("redirected: the unpacking was over before the test could hold it")
    if err:
        problems.append("redirected: standard error got %r" % err)
    if "Unpacking" in run.text() or "argc=" not in run.text():
        problems.append("redirected: the terminal got %r" % run.text())
    if run.progress() != ["no line: standard error is not a console"]:
        problems.append("redirected: the trace's progress lines are %r" % run.progress())
    return problems


def cache_folders():
    """The company's folders in the local application data of the prefix's
    users, where cache mode unpacks."""
    return glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData",
                                  "Local", COMPANY))


def case_cache(args, work, exe):
    problems = []
    # The only case that unpacks there; the other cases may run meanwhile.
    for folder in cache_folders():
        shutil.rmtree(folder, ignore_errors=True)
    try:
        check_shown(problems, "cache first start", Run(args, work, exe, "first").start(hold=True))
        repeat = Run(args, work, exe, "repeat").start(hold=False)
        if repeat.code != 7 or "argc=" not in repeat.text():
            problems.append("cache repeat start: exit code %r, output %r"
                            % (repeat.code, repeat.text()))
        if "Unpacking" in repeat.text() or repeat.progress():
            problems.append("cache repeat start: a line or a decision about one: %r, trace %r"
                            % (repeat.text(), repeat.progress()))
    finally:
        for folder in cache_folders():
            shutil.rmtree(folder, ignore_errors=True)
    return problems


def damage_last_frame(args, exe):
    """Flips a byte halfway through the payload's last frame of data, which
    the launcher meets late in its unpacking."""
    listing = subprocess.run([args.pack, "--list", exe], check=True, capture_output=True,
                             text=True).stdout
    payload_at = int(re.search(r"^payload: .* at file offset ([0-9,]+), ", listing,
                               re.M).group(1).replace(",", ""))
    frames = re.findall(r"^frame \d+ at offset ([0-9,]+): ([0-9,]+) bytes, window", listing, re.M)
    offset, size = (int(n.replace(",", "")) for n in frames[-1])
    with open(exe, "r+b") as f:
        f.seek(payload_at + offset + size // 2)
        byte = f.read(1)[0]
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte ^ 0xFF]))


def case_damaged(args, work, exe):
    problems = []
    damage_last_frame(args, exe)
    run = Run(args, work, exe, "damaged").start(hold=True)
    text = run.text()
    message = "Error, couldn't decode attached data."
    if run.code != 2:
        problems.append("damaged: exit code %r, expected 2" % run.code)
    if not run.held:
        problems.append("damaged: the unpacking was over before the test could hold it")
    # The console draws the error line a few characters at a time, with
    # escape sequences between them.
    plain = console_run.screen_text(run.output)
    at = plain.find(message)
    if at < 0 or LEAD not in plain[:at]:
        problems.append("damaged: no progress line, then the error line: %r" % text)
    screen = Screen()
    screen.feed(text)
    if message not in screen.lines() or any("Unpacking" in l for l in screen.lines()):
        problems.append("damaged: the screen shows %r" % screen.lines())
    trace = run.trace_lines()
    # A failed start leaves its folder for inspection (and a later start's
    # sweep): this one is the test's to remove.
    for line in trace:
        made = re.search(r" folder: made (.*), for this user alone$", line)
        if made:
            shutil.rmtree(linux_path(made.group(1)), ignore_errors=True)
            if os.path.exists(linux_path(made.group(1)) + ".lock"):
                os.remove(linux_path(made.group(1)) + ".lock")
    erased = next((i for i, l in enumerate(trace) if l.endswith(" progress: line erased")), None)
    error = next((i for i, l in enumerate(trace) if " error: " in l), None)
    if erased is None or error is None or erased > error:
        problems.append("damaged: the trace does not say the line was erased before the error: %r"
                        % [l for l in trace if " progress: " in l or " error: " in l])
    return problems


def case_interrupt(args, work, exe):
    problems = []
    run = Run(args, work, exe, "interrupt").start(hold=True, interrupt=True)
    ended = time.monotonic()
    trace = run.trace_lines()
    if not run.held or run.interrupted_at is None:
        problems.append("interrupt: the unpacking was over before the test could hold it")
        return problems
    print("interrupt: the launcher ended %.2f s after Ctrl+C, exit code %r"
          % (ended - run.interrupted_at, run.code))
    # Ended by the system's default handler: Windows with 0xC000013A (0x3A as
    # Linux sees it), Wine with 0.
    if run.code not in (0, 0x3A):
        problems.append("interrupt: exit code %r, expected the system's for Ctrl+C" % run.code)
    if "argc=" in run.text():
        problems.append("interrupt: the application started: %r" % run.text())
    if not any(" unpack: stop asked: nothing more written" in l for l in trace):
        problems.append("interrupt: the writers did not stop: %r"
                        % [l for l in trace if " unpack: stop" in l or " console: " in l])
    made = [m.group(1) for m in (re.search(r" folder: made (.*), for this user alone$", l)
                                 for l in trace) if m]
    if len(made) != 1:
        problems.append("interrupt: the trace names %r as made" % made)
    for folder in made:
        for left in (linux_path(folder), linux_path(folder) + ".lock"):
            if os.path.lexists(left):
                problems.append("interrupt: %s is left" % left)
        shutil.rmtree(linux_path(folder), ignore_errors=True)
        if os.path.lexists(linux_path(folder) + ".lock"):
            os.remove(linux_path(folder) + ".lock")
    screen = Screen()
    screen.feed(run.text())
    if LEAD not in run.text() or any("Unpacking" in l for l in screen.lines()) or not any(
            l.endswith(" progress: line erased") for l in trace):
        problems.append("interrupt: the line is still shown: %r, trace %r"
                        % (screen.lines(), [l for l in trace if " progress: " in l]))
    return problems


CASES = {"terminal": case_terminal, "redirected": case_redirected, "cache": case_cache,
         "damaged": case_damaged, "interrupt": case_interrupt}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--pack", required=True, help="kaprix-pack for Linux")
    ap.add_argument("--app", required=True, help="app_echo.dll")
    ap.add_argument("--case", choices=sorted(CASES), action="append")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="console_progress_", dir=os.getcwd())
    problems = []
    try:
        app = make_application(work, args.app)
        for name in args.case or sorted(CASES):
            mode = "cache" if name == "cache" else "temp"
            exe = os.path.join(work, "progress-%s.exe" % name)
            pack(args, app, exe, mode)
            problems += CASES[name](args, work, exe)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("console_progress: %s" % p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
