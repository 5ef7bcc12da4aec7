"""Kaprix: packs a Windows application folder into one executable.

The package carries the packer built for this system and the kit it fills
(the two prebuilt launchers and the CMake package), laid out as an installed
kit: ``kit/bin/kaprix-pack``, ``kit/share/kaprix/``, ``kit/lib/cmake/Kaprix/``.

For build scripts::

    import kaprix
    kaprix.pack(["-o", "hello.exe", "--main", "app.dll", "myapp"])  # raises on failure
    kaprix.packer()    # the kaprix-pack executable, to run yourself
    kaprix.kit_dir()   # CMAKE_PREFIX_PATH for find_package(Kaprix)

From a shell, ``kaprix-pack`` and ``python -m kaprix`` run the packer with
the arguments, standard streams and exit code unchanged.
"""

import os
import stat
import subprocess
import sys
from pathlib import Path

__version__ = "@VERSION@"
__all__ = ["__version__", "kit_dir", "packer", "pack", "PackError"]

_KIT = Path(__file__).resolve().parent / "kit"


class PackError(subprocess.CalledProcessError):
    """kaprix-pack exited with a code other than 0 (2: refused or failed;
    1: --verify found damage). ``stderr`` holds its message when it was
    captured."""

    def __str__(self):
        text = f"kaprix-pack exited with {self.returncode}"
        if self.stderr:
            message = self.stderr if isinstance(self.stderr, str) else self.stderr.decode(errors="replace")
            text += ": " + message.strip()
        return text


def kit_dir():
    """The folder of the kit: give it to CMake as CMAKE_PREFIX_PATH (or
    Kaprix_DIR=<kit>/lib/cmake/Kaprix) for find_package(Kaprix)."""
    return _KIT


def packer():
    """The kaprix-pack executable of this system.

    Raises RuntimeError on a system the package has no packer for."""
    name = "kaprix-pack.exe" if os.name == "nt" else "kaprix-pack"
    path = _KIT / "bin" / name
    if not path.is_file():
        raise RuntimeError(
            f"this kaprix package holds no {name} (it was built for another system than "
            f"{sys.platform}); install the wheel for Windows x64 or Linux x86_64")
    if os.name != "nt" and not os.access(path, os.X_OK):
        # An installer that dropped the mode of the wheel's entry.
        path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


def pack(args, check=True, **run_options):
    """Runs kaprix-pack with the list ``args`` and returns the
    subprocess.CompletedProcess. With ``check`` (the default) a non-zero exit
    raises PackError. Further keyword arguments go to subprocess.run (for
    example ``capture_output=True, text=True`` or ``env``)."""
    result = subprocess.run([str(packer()), *map(str, args)], **run_options)
    if check and result.returncode != 0:
        raise PackError(result.returncode, result.args, result.stdout, result.stderr)
    return result
