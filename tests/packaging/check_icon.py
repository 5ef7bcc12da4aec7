#!/usr/bin/env python3
"""Checks that a launcher carries exactly the images of a given icon file,
byte for byte and in order, as its icon group 1. The resource check of
every launcher counts the images; this one shows that the ICON option's
file, and not the default icon, went in. Exits 0 when it holds, 1 when not,
2 when a file cannot be read."""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import check_launcher_pe  # noqa: E402  (the PE reader of the resource check)


def icon_file_images(data):
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("not an icon file")
    images = []
    for i in range(count):
        _, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append(data[offset:offset + size])
    return images


def launcher_images(pe):
    res = pe.resources()
    groups = res.get((check_launcher_pe.RT_GROUP_ICON, 1), [])
    if len(groups) != 1:
        raise ValueError("expected one icon group 1, found %d" % len(groups))
    group = groups[0][1]
    _, _, count = struct.unpack_from("<HHH", group, 0)
    images = []
    for i in range(count):
        icon_id = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
        found = res.get((check_launcher_pe.RT_ICON, icon_id), [])
        images.append(found[0][1] if len(found) == 1 else None)
    return images


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", required=True)
    ap.add_argument("--icon", required=True)
    args = ap.parse_args()
    try:
        with open(args.exe, "rb") as f:
            pe = check_launcher_pe.Pe(f.read())
        with open(args.icon, "rb") as f:
            wanted = icon_file_images(f.read())
        got = launcher_images(pe)
    except (OSError, ValueError, struct.error, check_launcher_pe.PeError) as e:
        print("check_icon: %s" % e, file=sys.stderr)
        return 2
    if got != wanted:
        same = sum(1 for a, b in zip(got, wanted) if a == b)
        print("%s: icon images differ from %s (%d of %d images equal, %d in the launcher)"
              % (args.exe, args.icon, same, len(wanted), len(got)))
        return 1
    print("%s: carries the %d images of %s" % (args.exe, len(wanted), args.icon))
    return 0


if __name__ == "__main__":
    sys.exit(main())
