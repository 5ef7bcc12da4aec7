#!/usr/bin/env python3
"""Runs a command under a pseudo-terminal, as a user would in a terminal
window, and checks what it prints and how it ends.

  console_run.py [--expect TEXT]... [--ctrl-c-after TEXT] [--code N] -- COMMAND...

Everything the command writes to the terminal is collected. With
--ctrl-c-after, a Ctrl+C is typed once TEXT has appeared. The command must
end within the time limit with exit code N (default 0; Wine passes on only
the low 8 bits) and must have printed every --expect TEXT. Exits 0 when all
holds, 1 with one line per problem otherwise."""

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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--ctrl-c-after")
    ap.add_argument("--code", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()

    master, slave = pty.openpty()
    # Wide enough that no line the tests look for is wrapped.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
    process = subprocess.Popen(args.command, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True, preexec_fn=become_terminal_owner)
    os.close(slave)
    output = b""
    typed = False
    deadline = time.monotonic() + args.timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal closed: the command has ended
                chunk = b""
            if not chunk and process.poll() is not None:
                break
            output += chunk
        elif process.poll() is not None:
            break
        if args.ctrl_c_after and not typed and args.ctrl_c_after.encode() in output:
            os.write(master, b"\x03")
            typed = True
    else:
        process.kill()
    code = process.wait()
    os.close(master)
    text = screen_text(output)
    problems = []
    if time.monotonic() >= deadline:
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
