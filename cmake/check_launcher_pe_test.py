#!/usr/bin/env python3
"""Shows that check_launcher_pe.py rejects what it is meant to reject.

Run with the arguments of a passing check of a built launcher, e.g.
  check_launcher_pe_test.py --exe L.exe --payload P --icon I --manifest M
                            --company C --product N --version V
It then re-runs the check with one expectation changed at a time and
requires exit 1 naming the mismatch, and exit 2 for a file that is no PE.
"""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_launcher_pe.py")


def run(args):
    p = subprocess.run([sys.executable, CHECK] + args, capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def with_option(args, name, value):
    out = list(args)
    if name in out:
        out[out.index(name) + 1] = value
    else:
        out += [name, value]
    return out


def main():
    args = sys.argv[1:]
    failures = []

    def expect(label, argv, code, text):
        rc, out = run(argv)
        if rc != code or text not in out:
            failures.append("%s: exit %d, expected %d with '%s'; output:\n%s" % (label, rc, code, text, out))

    expect("as built", args, 0, "as expected")
    with tempfile.TemporaryDirectory() as tmp:
        other_payload = os.path.join(tmp, "payload.bin")
        with open(args[args.index("--payload") + 1], "rb") as f:
            data = bytearray(f.read())
        data[-1] ^= 1  # one bit off in the trailer
        with open(other_payload, "wb") as f:
            f.write(data)
        not_pe = os.path.join(tmp, "not_pe.exe")
        with open(not_pe, "wb") as f:
            f.write(b"MZ" + b"\0" * 100)
        # The same launcher with the C runtime's import renamed to a library of the
        # same name length that is to be loaded only when needed.
        user_importer = os.path.join(tmp, "user_importer.exe")
        with open(args[args.index("--exe") + 1], "rb") as f:
            image = f.read()
        name = image.find(b"msvcrt.dll\0")
        if name < 0:
            failures.append("the launcher names no msvcrt.dll import to change")
        else:
            image = image[:name] + b"user32.dll" + image[name + 10:]
        with open(user_importer, "wb") as f:
            f.write(image)

        cases = [
            ("other payload", "--payload", other_payload, 1, "differs"),
            ("other company", "--company", "Someone Else", 1, "CompanyName"),
            ("other product", "--product", "Other", 1, "InternalName"),
            ("other version", "--version", "9.8.7.6", 1, "FILEVERSION"),
            ("not a PE file", "--exe", not_pe, 2, "no PE signature"),
            ("user32 imported at start", "--exe", user_importer, 1, "imports user32.dll at start"),
            ("another elevation", "--elevation", "admin", 1,
             "requestedExecutionLevel must be requireAdministrator"),
            ("another DPI awareness", "--dpi", "system", 1, "dpiAware is [], expected 'true'"),
        ]
        for label, option, value, code, text in cases:
            expect(label, with_option(args, option, value), code, text)

    for f in failures:
        print(f)
    print("%d passed, %d failed" % (1 + len(cases) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
