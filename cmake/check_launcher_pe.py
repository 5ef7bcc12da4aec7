#!/usr/bin/env python3
"""Checks a built launcher executable from the outside.

Reads the PE file directly (no Windows needed) and verifies what the
resource compiler, the linker or the packer were asked to put in: the
payload as RCDATA 27 byte for byte (or no payload at all), the settings
record as RCDATA 28 (or none), the icon group with its nine 32-bit images,
the process manifest, the version information, the subsystem, the
launcher's mark section, and an import table free of MinGW runtime DLLs
(the launcher must run as one file) and of the system DLLs that are loaded
only when a role needs them. Exits 0 when all holds, 1 with one line per
problem otherwise, 2 on bad usage or an unreadable file.
"""

import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON = 3
RT_RCDATA = 10
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
SUBSYSTEMS = {"windows": 2, "console": 3}
MARK = b"Kaprix launcher image; reads settings KXS2\0"

ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10",
}
# Runtime DLLs that exist only beside a MinGW toolchain, never on a user's
# machine.
FORBIDDEN_IMPORT_PREFIXES = ("libstdc++", "libgcc", "libwinpthread")
# System DLLs that only one role needs and that are costly to load (the shell
# brings the window manager and graphics libraries with it): loaded when needed,
# never with the image, so that the child's start does not pay for them.
LOADED_ON_USE = ("shell32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "psapi.dll")


class PeError(Exception):
    pass


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe_off,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_off:pe_off + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe_off + 4
        machine, nsections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", data, coff)
        self.machine = machine
        opt = coff + 20
        (magic,) = struct.unpack_from("<H", data, opt)
        if magic != 0x20B:
            raise PeError("not a PE32+ (64-bit) image")
        (self.subsystem,) = struct.unpack_from("<H", data, opt + 68)
        (ndirs,) = struct.unpack_from("<I", data, opt + 108)
        self.dirs = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(ndirs)]
        sec = opt + opt_size
        self.sections = []
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            self.sections.append((va, max(vsize, rawsize), rawptr, rawsize))
            self.section_bytes = getattr(self, "section_bytes", {})
            self.section_bytes[name.rstrip(b"\0")] = data[rawptr:rawptr + rawsize]

    def offset(self, rva):
        for va, size, rawptr, rawsize in self.sections:
            if va <= rva < va + size:
                if rva - va >= rawsize:
                    raise PeError("RVA 0x%x lies in uninitialised data" % rva)
                return rawptr + rva - va
        raise PeError("RVA 0x%x is in no section" % rva)

    def read(self, rva, size):
        off = self.offset(rva)
        if off + size > len(self.data):
            raise PeError("data at RVA 0x%x runs past the end of the file" % rva)
        return self.data[off:off + size]

    def cstring(self, rva):
        off = self.offset(rva)
        end = self.data.index(b"\0", off)
        return self.data[off:end].decode("ascii", "replace")

    def imports(self):
        if len(self.dirs) < 2 or self.dirs[1][0] == 0:
            return []
        rva = self.dirs[1][0]
        names = []
        while True:
            _, _, _, name_rva, first_thunk = struct.unpack("<IIIII", self.read(rva, 20))
            if name_rva == 0 and first_thunk == 0:
                return names
            names.append(self.cstring(name_rva))
            rva += 20

    def resources(self):
        """Returns {(type, name): [(language, bytes), ...]} for id-named entries."""
        if len(self.dirs) < 3 or self.dirs[2][0] == 0:
            return {}
        base = self.dirs[2][0]

        def entries(dir_rva):
            _, _, _, _, n_named, n_ids = struct.unpack("<IIHHHH", self.read(dir_rva, 16))
            out = []
            for i in range(n_named + n_ids):
                name, target = struct.unpack("<II", self.read(dir_rva + 16 + 8 * i, 8))
                # Named (string) entries are not used by the launcher.
                key = None if name & 0x80000000 else name
                out.append((key, target))
            return out

        found = {}
        for rtype, t1 in entries(base):
            if not t1 & 0x80000000:
                raise PeError("resource type entry is not a directory")
            for rname, t2 in entries(base + (t1 & 0x7FFFFFFF)):
                if not t2 & 0x80000000:
                    raise PeError("resource name entry is not a directory")
                for lang, t3 in entries(base + (t2 & 0x7FFFFFFF)):
                    if t3 & 0x80000000:
                        raise PeError("resource language entry is a directory")
                    data_rva, size, _, _ = struct.unpack("<IIII", self.read(base + t3, 16))
                    if rtype is not None and rname is not None:
                        found.setdefault((rtype, rname), []).append((lang, self.read(data_rva, size)))
        return found


def parse_version_block(data, pos):
    """One VS_VERSIONINFO-style node: (key, value bytes, value type, children, next pos)."""
    length, value_len, vtype = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_start = pos + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_start:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    # Text values count UTF-16 units, binary values count bytes.
    value_bytes = value_len * 2 if vtype == 1 else value_len
    value = data[p:p + value_bytes]
    p = (p + value_bytes + 3) & ~3
    children = []
    while p < end:
        child = parse_version_block(data, p)
        children.append(child)
        p = (child[4] + 3) & ~3
    return key, value, vtype, children, end


def version_numbers(text):
    parts = [int(x) for x in text.split(".")]
    return (parts + [0, 0, 0, 0])[:4]


def check(args):
    problems = []
    try:
        with open(args.exe, "rb") as f:
            pe = Pe(f.read())
        payload = None
        if args.payload and args.payload != "-":
            with open(args.payload, "rb") as f:
                payload = f.read()
        icon_file = None
        if args.icon:
            with open(args.icon, "rb") as f:
                icon_file = f.read()
        with open(args.manifest, "rb") as f:
            manifest_file = f.read()
    except (OSError, PeError) as e:
        print("check_launcher_pe: %s" % e, file=sys.stderr)
        return 2

    if pe.machine != 0x8664:
        problems.append("machine is 0x%x, not x86-64" % pe.machine)
    if pe.subsystem != SUBSYSTEMS[args.subsystem]:
        problems.append("subsystem is %d, not %s (%d)"
                        % (pe.subsystem, args.subsystem, SUBSYSTEMS[args.subsystem]))
    if not pe.section_bytes.get(b".kxmark", b"").startswith(MARK):
        problems.append("no .kxmark section with the launcher's mark")

    for dll in pe.imports():
        if dll.lower().startswith(FORBIDDEN_IMPORT_PREFIXES):
            problems.append("imports MinGW runtime DLL %s (link with -static)" % dll)
        if dll.lower() in LOADED_ON_USE:
            problems.append("imports %s at start (it is to be loaded when a role needs it)" % dll)

    res = pe.resources()

    def single(rtype, rname, what):
        items = res.get((rtype, rname), [])
        if len(items) != 1:
            problems.append("%s: expected exactly one resource (type %d, id %d), found %d"
                            % (what, rtype, rname, len(items)))
            return None
        lang, data = items[0]
        if lang != 0:
            problems.append("%s: language 0x%x, expected neutral (0)" % (what, lang))
        return data

    if args.no_payload:
        data = None
        if (RT_RCDATA, 27) in res:
            problems.append("payload: RCDATA 27 is there; a launcher for the packer has none")
    else:
        data = single(RT_RCDATA, 27, "payload")
        if data is not None and args.payload != "-" and data != payload:
            problems.append("payload: RCDATA 27 (%d bytes) differs from %s (%d bytes)"
                            % (len(data), args.payload, len(payload)))

    if args.mode is None:
        if (RT_RCDATA, 28) in res:
            problems.append("settings: RCDATA 28 is there; expected the built-in texts")
    else:
        record = single(RT_RCDATA, 28, "settings")
        if record is not None:
            problems.extend(check_settings(record, args))

    group = single(RT_GROUP_ICON, 1, "icon group")
    if group is not None:
        reserved, itype, count = struct.unpack_from("<HHH", group, 0)
        sizes = []
        for i in range(count):
            w, h, colors, _, planes, bits, nbytes, icon_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            size = w or 256
            sizes.append(size)
            if h != w or bits != 32:
                problems.append("icon %d: %dx%d at %d bits, expected square 32-bit" % (i, w, h, bits))
            image = single(RT_ICON, icon_id, "icon image %d" % icon_id)
            if image is None:
                continue
            if len(image) != nbytes:
                problems.append("icon image %d: %d bytes, group says %d" % (icon_id, len(image), nbytes))
            if image[:8] == b"\x89PNG\r\n\x1a\n":
                pw, ph = struct.unpack_from(">II", image, 16)
                if (pw, ph) != (size, size):
                    problems.append("icon image %d: PNG is %dx%d, expected %d" % (icon_id, pw, ph, size))
            else:
                hsize, bw, bh, bplanes, bbits = struct.unpack_from("<IiiHH", image, 0)
                if hsize != 40 or bw != size or bh != 2 * size or bbits != 32:
                    problems.append("icon image %d: bitmap header %dx%d/%d bits, expected %dx%d/32"
                                    % (icon_id, bw, bh, bbits, size, 2 * size))
        if (reserved, itype) != (0, 1) or sorted(sizes) != ICON_SIZES:
            problems.append("icon group holds sizes %s, expected %s" % (sorted(sizes), ICON_SIZES))
        # The group must carry the images of the icon file we gave it.
        if icon_file is not None:
            _, _, file_count = struct.unpack_from("<HHH", icon_file, 0)
            if file_count != count:
                problems.append("icon group has %d images, icon file %d" % (count, file_count))

    manifest = single(RT_MANIFEST, 1, "manifest")
    if manifest is not None:
        if as_launcher_manifest(manifest) != manifest_file:
            problems.append("manifest: resource differs from %s but for its level and DPI lines"
                            % args.manifest)
        problems.extend(check_manifest(manifest, args))

    version = single(RT_VERSION, 1, "version information")
    if version is not None:
        problems.extend(check_version(version, args))

    for p in problems:
        print("%s: %s" % (args.exe, p))
    if not problems:
        print("%s: resources and imports as expected" % args.exe)
    return 1 if problems else 0


ELEVATION_LEVELS = {"invoker": "asInvoker", "highest": "highestAvailable",
                    "admin": "requireAdministrator"}
# What the packer's --dpi writes: dpiAware's and dpiAwareness's texts.
DPI_ELEMENTS = {"unaware": (None, None), "system": ("true", None),
                "per-monitor": ("true/pm", "PerMonitorV2, PerMonitor")}


def as_launcher_manifest(data):
    """The manifest with the packer's choices taken out again: the level back
    to asInvoker, the DPI lines dropped."""
    text = re.sub(rb'(<requestedExecutionLevel level=")[A-Za-z]+"', rb'\1asInvoker"', data)
    return b"".join(line for line in text.splitlines(keepends=True) if b"<dpiAware" not in line)


def check_manifest(data, args):
    problems = []
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        return ["manifest: not well-formed XML: %s" % e]

    def local(tag):
        return tag.rsplit("}", 1)[-1]

    by_tag = {}
    for el in root.iter():
        by_tag.setdefault(local(el.tag), []).append(el)

    level = by_tag.get("requestedExecutionLevel", [])
    want_level = ELEVATION_LEVELS[args.elevation]
    if len(level) != 1 or level[0].get("level") != want_level or level[0].get("uiAccess") != "false":
        problems.append("manifest: requestedExecutionLevel must be %s without uiAccess" % want_level)
    for tag, want in zip(("dpiAware", "dpiAwareness"), DPI_ELEMENTS[args.dpi]):
        got = [(el.text or "").strip() for el in by_tag.get(tag, [])]
        if got != ([want] if want else []):
            problems.append("manifest: %s is %r, expected %r" % (tag, got, want))
    lpa = by_tag.get("longPathAware", [])
    if len(lpa) != 1 or (lpa[0].text or "").strip() != "true":
        problems.append("manifest: longPathAware must be true")
    controls = [a for a in by_tag.get("assemblyIdentity", [])
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    want = {"version": "6.0.0.0", "processorArchitecture": "amd64",
            "publicKeyToken": "6595b64144ccf1df", "type": "win32"}
    if len(controls) != 1 or any(controls[0].get(k) != v for k, v in want.items()):
        problems.append("manifest: needs one dependency on Common-Controls 6.0.0.0 amd64")
    ids = {el.get("Id", "").lower() for el in by_tag.get("supportedOS", [])}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in ids]
    if missing:
        problems.append("manifest: supportedOS missing for Windows %s" % ", ".join(missing))
    return problems


def check_settings(record, args):
    """RCDATA 28 as payload/format.h lays it out, read independently."""
    problems = []
    if len(record) < 24 or record[:4] != b"KXS2":
        return ["settings: RCDATA 28 does not begin with KXS2 or is too short"]
    mode, entry = struct.unpack_from("<HH", record, 4)
    lengths = struct.unpack_from("<HHHH", record, 8)
    flags, variable_count, folder = struct.unpack_from("<IHH", record, 16)
    want_mode = {"temp": 0, "cache": 1}[args.mode]
    if mode != want_mode:
        problems.append("settings: mode %d, expected %d" % (mode, want_mode))
    want_folder = {"caller": 0, "app": 1, "exe": 2}[args.cwd]
    if folder != want_folder:
        problems.append("settings: working folder %d, expected %d" % (folder, want_folder))
    texts = []
    at = 24
    for n in lengths[:3]:
        texts.append(record[at:at + 2 * n].decode("utf-16-le", "replace"))
        if record[at + 2 * n:at + 2 * n + 2] != b"\0\0":
            problems.append("settings: a text is not followed by its zero unit")
        at += 2 * n + 2
    stored = []
    variables = []
    for count, into in ((lengths[3], stored), (variable_count, variables)):
        for _ in range(count):
            if at + 2 > len(record):
                break
            (n,) = struct.unpack_from("<H", record, at)
            into.append(record[at + 2:at + 2 + 2 * n].decode("utf-16-le", "replace"))
            if record[at + 2 + 2 * n:at + 4 + 2 * n] != b"\0\0":
                problems.append("settings: a stored text is not followed by its zero unit")
            at += 4 + 2 * n
    # The optional fields: tag, length, the text and its zero unit.
    folders = {}
    while at + 4 <= len(record):
        tag, n = struct.unpack_from("<HH", record, at)
        folders[tag] = record[at + 4:at + 4 + 2 * n].decode("utf-16-le", "replace")
        if record[at + 4 + 2 * n:at + 6 + 2 * n] != b"\0\0":
            problems.append("settings: a field is not followed by its zero unit")
        at += 6 + 2 * n
    if at != len(record):
        problems.append("settings: %d bytes, the lengths add up to %d" % (len(record), at))
    if texts != [args.company, args.product, args.version]:
        problems.append("settings: texts %r, expected %r"
                        % (texts, [args.company, args.product, args.version]))
    want_entry = {"library": 0, "program": 1}[args.entry]
    if entry != want_entry:
        problems.append("settings: entry kind %d, expected %d" % (entry, want_entry))
    if stored != (args.stored_arg or []):
        problems.append("settings: stored arguments %r, expected %r" % (stored, args.stored_arg or []))
    want_folders = {tag: text for tag, text in ((1, args.unpack_dir), (2, args.cache_dir)) if text}
    if folders != want_folders:
        problems.append("settings: folder templates %r, expected %r" % (folders, want_folders))
    if variables != (args.stored_env or []):
        problems.append("settings: stored variables %r, expected %r"
                        % (variables, args.stored_env or []))
    return problems


def check_version(data, args):
    company, product, version = args.company, args.product, args.version
    problems = []
    try:
        key, value, _, children, _ = parse_version_block(data, 0)
    except (struct.error, UnicodeDecodeError, ValueError) as e:
        return ["version: malformed block: %s" % e]
    if key != "VS_VERSION_INFO" or len(value) != 52:
        return ["version: root block is '%s' with %d value bytes" % (key, len(value))]
    fixed = struct.unpack("<13I", value)
    if fixed[0] != 0xFEEF04BD:
        problems.append("version: bad VS_FIXEDFILEINFO signature")
    nums = version_numbers(version)
    want_ms = (nums[0] << 16) | nums[1]
    want_ls = (nums[2] << 16) | nums[3]
    if (fixed[2], fixed[3]) != (want_ms, want_ls):
        problems.append("version: FILEVERSION does not match %s" % version)
    if (fixed[4], fixed[5]) != (want_ms, want_ls):
        problems.append("version: PRODUCTVERSION does not match %s" % version)

    internal = "%s v_%s" % (product, version)
    want = {
        "CompanyName": company,
        "LegalCopyright": args.copyright or company,
        "ProductName": product,
        "FileDescription": args.description or product,
        "FileVersion": args.file_version_text or version,
        "ProductVersion": args.product_version_text or version,
        "InternalName": internal,
        "OriginalFilename": internal + ".exe",
    }
    tables = []
    translation = None
    for ckey, _, _, cchildren, _ in children:
        if ckey == "StringFileInfo":
            tables.extend(cchildren)
        elif ckey == "VarFileInfo":
            for vkey, vvalue, _, _, _ in cchildren:
                if vkey == "Translation":
                    translation = vvalue
    if len(tables) != 1 or tables[0][0].upper() != "000004B0":
        problems.append("version: expected one string table 000004B0, found %s"
                        % [t[0] for t in tables])
    else:
        got = {}
        for skey, svalue, _, _, _ in tables[0][3]:
            got[skey] = svalue.decode("utf-16-le").rstrip("\0")
        for name, text in want.items():
            if got.get(name) != text:
                problems.append("version: %s is %r, expected %r" % (name, got.get(name), text))
    if translation != struct.pack("<HH", 0x0000, 1200):
        problems.append("version: Translation must be 0x0000, 1200")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", required=True)
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--payload", help="the expected RCDATA 27, or - for any")
    group.add_argument("--no-payload", action="store_true")
    ap.add_argument("--subsystem", choices=sorted(SUBSYSTEMS), default="windows")
    ap.add_argument("--mode", choices=["temp", "cache"],
                    help="expect a settings record with this mode (else none)")
    ap.add_argument("--entry", choices=["library", "program"], default="library",
                    help="the kind of entry the settings record names")
    ap.add_argument("--stored-arg", action="append",
                    help="a stored argument the settings record holds, in order (repeatable)")
    ap.add_argument("--unpack-dir", help="the unpack folder template the record holds (else none)")
    ap.add_argument("--cache-dir", help="the cache folder template the record holds (else none)")
    ap.add_argument("--stored-env", action="append",
                    help="a stored variable (NAME=VALUE) the settings record holds, in order")
    ap.add_argument("--cwd", choices=["caller", "app", "exe"], default="caller",
                    help="the working folder the settings record names")
    ap.add_argument("--elevation", choices=sorted(ELEVATION_LEVELS), default="invoker",
                    help="the execution level the manifest asks for")
    ap.add_argument("--dpi", choices=sorted(DPI_ELEMENTS), default="unaware",
                    help="the DPI awareness the manifest declares")
    ap.add_argument("--file-version-text", help="FileVersion when not the version (a program's own)")
    ap.add_argument("--product-version-text", help="ProductVersion likewise")
    ap.add_argument("--description")
    ap.add_argument("--copyright")
    ap.add_argument("--icon", help="the icon file the group was made from (else any icon)")
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--company", required=True)
    ap.add_argument("--product", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    try:
        return check(args)
    except (PeError, struct.error, ValueError, IndexError) as e:
        # A truncated or garbled image: report it rather than a traceback.
        print("%s: malformed PE file: %s" % (args.exe, e), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
