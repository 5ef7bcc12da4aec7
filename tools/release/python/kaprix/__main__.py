"""``kaprix-pack`` and ``python -m kaprix``: the packer itself, run with the
same arguments; its standard streams, exit code and signals are the caller's."""

import os
import subprocess
import sys

from . import packer


def main():
    try:
        path = str(packer())
    except RuntimeError as error:
        print(f"kaprix-pack: {error}", file=sys.stderr)
        return 2
    arguments = [path, *sys.argv[1:]]
    if os.name != "nt":
        # The packer takes this process's place: same process id, streams
        # and signals, and the shell sees its exit code directly.
        try:
            os.execv(path, arguments)
        except OSError as error:
            print(f"kaprix-pack: cannot run {path}: {error}", file=sys.stderr)
            return 2
    # Windows has no exec that keeps the process: wait for the packer and pass
    # its exit code on. Ctrl+C reaches both processes; this one goes on
    # waiting, so that the packer ends as it would on its own and its exit
    # code is the one returned.
    try:
        process = subprocess.Popen(arguments)
    except OSError as error:
        print(f"kaprix-pack: cannot run {path}: {error}", file=sys.stderr)
        return 2
    while True:
        try:
            return process.wait()
        except KeyboardInterrupt:
            continue


if __name__ == "__main__":
    sys.exit(main())
