#!/usr/bin/env python3
"""Runs a command under a pseudo-terminal, as a user would in a terminal
window, and checks what it prints and how it ends.

  console_run.py [--expect TEXT]... [--ctrl-c-after TEXT] [--code N] -- COMMAND...

Everything the command writes to the terminal is collected. With
--ctrl-c-after, a Ctrl+C is typed once TEXT has appeared. The command must
end within the time limit with exit code N (default 0; Wine passes on only
the low 8 bits) and must have printed every --expect TEXT. Exits 0 when all
holds, 1 with one line per problem otherwise.

The pseudo-terminal itself, run_in_terminal, also serves other tests driven
from the Linux side (tests/e2e/console_progress.py)."""

import argparse
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import time


def screen_text(raw):
    """The terminal output as plain text. Wine's console draws with escape
    sequences: a cursor move to the right stands for blanks, the rest (colours,
    hiding the cursor, clearing a line) carries no text."""
    text = raw.decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


def become_terminal_owner():
    # A new session whose controlling terminal is the pseudo-terminal on
    # standard input, so that Ctrl+C typed into it reaches this process group.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run_in_terminal(command, timeout, env=None, stderr=None, on_poll=None, columns=250):
    """Runs command with a pseudo-terminal as its standard streams (standard
    error: the terminal, or the file object stderr) and collects what it
    writes there. on_poll(process, master, output), when given, is called
    between reads with everything written so far, and may type into master.
    Returns the exit code (killed after timeout seconds: the kill's), the
    bytes written and whether the time ran out."""
    master, slave = pty.openpty()
    # Wide enough that no line the tests look for is wrapped.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    process = subprocess.Popen(command, stdin=slave, stdout=slave,
                               stderr=stderr if stderr is not None else slave, env=env,
                               start_new_session=True, preexec_fn=become_terminal_owner)
    os.close(slave)
    output = b""
    timed_out = False
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.005 if on_poll else 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal closed: the command has ended
                chunk = b""
            if not chunk and process.poll() is not None:
                break
            output += chunk
        elif process.poll() is not None:
            break
        if on_poll:
            on_poll(process, master, output)
    else:
        timed_out = True
        process.kill()
    code = process.wait()
    os.close(master)
    return code, output, timed_out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--ctrl-c-after")
    ap.add_argument("--code", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()

    typed = []

    def type_ctrl_c(process, master, output):
        if args.ctrl_c_after and not typed and args.ctrl_c_after.encode() in output:
            os.write(master, b"\x03")
            typed.append(True)

    code, output, timed_out = run_in_terminal(
        args.command, args.timeout, on_poll=type_ctrl_c if args.ctrl_c_after else None)
    text = screen_text(output)
    problems = []
    if timed_out:
        problems.append("the command did not end within %d s" % args.timeout)
    if args.ctrl_c_after and not typed:
        problems.append("%r never appeared, so Ctrl+C was not typed" % args.ctrl_c_after)
    if code != args.code:
        problems.append("exit code %d, expected %d" % (code, args.code))
    for want in args.expect:
        if want not in text:
            problems.append("%r was not printed" % want)
    sys.stdout.write(text)
    for p in problems:
        print("console_run: %s" % p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
