#!/usr/bin/env python3
"""Writes the release's artifacts from an installed kit (scripts/release.sh).

The kit as `cmake --install` of a release tree lays it out (bin/kaprix-pack,
bin/kaprix-pack.exe, share/kaprix/launcher*.exe, lib/cmake/Kaprix/) goes,
one system at a time, into:

  kaprix-V-windows-x64.zip, kaprix-V-linux-x86_64.tar.gz
      the kit with README, license, notices and examples/, under one folder
  kaprix-V-py3-none-win_amd64.whl, kaprix-V-py3-none-<linux tags>.whl
      the Python package: the kit under kaprix/kit/
  kaprix-V.tgz, kaprix-linux-x64-V.tgz, kaprix-win32-x64-V.tgz
      the npm packages: kaprix (the command and the API) and one per system
      (the kit), chosen by npm from their "os" and "cpu" fields
  SHA256SUMS

Every archive keeps the kit's own layout, so the packer finds the launchers
beside it (../share/kaprix) wherever the archive is unpacked or installed.
"""

import argparse
import base64
import hashlib
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from reproducible import Entry, tar_gz_bytes, zip_bytes  # noqa: E402

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent

# The static Linux packer needs no C library of the system's, so it runs on
# glibc systems from manylinux2014 on and on musl ones (kernel 3.2 or later:
# the floor of the C library linked into it).
LINUX_WHEEL_TAGS = "py3-none-manylinux_2_17_x86_64.manylinux2014_x86_64.musllinux_1_1_x86_64"
WINDOWS_WHEEL_TAGS = "py3-none-win_amd64"

SYSTEMS = {
    # name in file names: (packer's file name, wheel tags, npm os, npm package suffix)
    "windows-x64": ("kaprix-pack.exe", WINDOWS_WHEEL_TAGS, "win32", "win32-x64"),
    "linux-x86_64": ("kaprix-pack", LINUX_WHEEL_TAGS, "linux", "linux-x64"),
}

SUMMARY = "Packs a Windows application folder into one executable, with no compiler"
HOMEPAGE_NOTE = "kaprix-pack: one .exe from a Windows application folder"


def read(path):
    return Path(path).read_bytes()


def text_entry(name, text, executable=False, crlf=False):
    if crlf:
        text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    return Entry(name, text.encode("utf-8"), executable)


def kit_entries(stage, system):
    """The kit of one system, by its names in the kit: the packer, both
    launchers and the CMake package."""
    packer = SYSTEMS[system][0]
    entries = [Entry(f"bin/{packer}", read(stage / "bin" / packer), executable=True)]
    for launcher in ("launcher.exe", "launcher-console.exe"):
        entries.append(Entry(f"share/kaprix/{launcher}", read(stage / "share/kaprix" / launcher)))
    cmake_dir = stage / "lib/cmake/Kaprix"
    for path in sorted(cmake_dir.iterdir()):
        entries.append(Entry(f"lib/cmake/Kaprix/{path.name}", read(path)))
    return entries


def notices(zstd_license):
    """What the binaries hold that others wrote, with those licenses' texts."""
    parts = [read(HERE / "THIRD-PARTY-NOTICES.txt").decode("utf-8")]
    sections = [
        ("Zstandard (in every binary of the kit)", zstd_license),
        ("MinGW-w64 runtime and winpthreads (in kaprix-pack.exe and the launchers): "
         "Debian's copyright file of mingw-w64-common", "/usr/share/doc/mingw-w64-common/copyright"),
        ("GNU C Library (in the Linux kaprix-pack): Debian's copyright file of libc6",
         "/usr/share/doc/libc6/copyright"),
        ("GNU Lesser General Public License 2.1 (the GNU C Library's)",
         "/usr/share/common-licenses/LGPL-2.1"),
    ]
    for title, path in sections:
        parts.append("\n" + "=" * 78 + "\n" + title + "\n" + "=" * 78 + "\n\n")
        parts.append(read(path).decode("utf-8"))
    return "".join(parts)


def examples(demo_lib):
    """examples/demo: the demo application built, its sources, and the one
    command (and the CMake project) that packs it."""
    base = "examples/demo"
    entries = [
        Entry(f"{base}/app/demo_app.dll", read(demo_lib / "demo_app.dll")),
        Entry(f"{base}/app/plugins/greeting.dll", read(demo_lib / "greeting.dll")),
        Entry(f"{base}/src/demo_app.cpp", read(SOURCE / "demo/demo_app.cpp")),
        Entry(f"{base}/src/greeting.cpp", read(SOURCE / "demo/greeting.cpp")),
    ]
    files = SOURCE / "demo/files"
    for path in sorted(p for p in files.rglob("*") if p.is_file()):
        entries.append(Entry(f"{base}/app/{path.relative_to(files).as_posix()}", read(path)))
    template = HERE / "examples/demo"
    for name in ("README.txt", "CMakeLists.txt", "pack.sh", "pack.cmd"):
        entries.append(text_entry(f"{base}/{name}", (template / name).read_text("utf-8"),
                                  executable=name.endswith(".sh"),
                                  crlf=name.endswith((".cmd", ".txt"))))
    return entries


def archive(system, kit, docs, demo, version, epoch):
    top = f"kaprix-{version}-{system}"
    entries = [Entry(f"{top}/{e.name}", e.data, e.executable) for e in kit + docs + demo]
    if system == "windows-x64":
        return f"{top}.zip", zip_bytes(entries, epoch)
    return f"{top}.tar.gz", tar_gz_bytes(entries, epoch)


def record_hash(data):
    digest = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def wheel(system, kit, docs, version, epoch):
    """A wheel of the kaprix package for one system (PEP 427), with the kit
    under kaprix/kit and the console command kaprix-pack."""
    tags = SYSTEMS[system][1]
    info = f"kaprix-{version}.dist-info"
    package = HERE / "python/kaprix"
    entries = []
    for path in sorted(package.glob("*.py")):
        text = path.read_text("utf-8").replace("@VERSION@", version)
        entries.append(text_entry(f"kaprix/{path.name}", text))
    entries += [Entry(f"kaprix/kit/{e.name}", e.data, e.executable) for e in kit]
    readme = (HERE / "python/README.md").read_text("utf-8")
    metadata = "\n".join([
        "Metadata-Version: 2.1",
        "Name: kaprix",
        f"Version: {version}",
        f"Summary: {SUMMARY}",
        "License: MIT",
        "Requires-Python: >=3.8",
        "Classifier: License :: OSI Approved :: MIT License",
        "Classifier: Operating System :: Microsoft :: Windows",
        "Classifier: Operating System :: POSIX :: Linux",
        "Classifier: Programming Language :: Python :: 3",
        "Classifier: Topic :: Software Development :: Build Tools",
        "License-File: LICENSE",
        "License-File: THIRD-PARTY-NOTICES.txt",
        "Description-Content-Type: text/markdown",
        "",
        readme,
    ])
    wheel_file = "Wheel-Version: 1.0\nGenerator: kaprix-release\nRoot-Is-Purelib: false\n"
    wheel_file += "".join(f"Tag: {tag}\n" for tag in expand_tags(tags))
    entries += [
        text_entry(f"{info}/METADATA", metadata),
        text_entry(f"{info}/WHEEL", wheel_file),
        text_entry(f"{info}/entry_points.txt", "[console_scripts]\nkaprix-pack = kaprix.__main__:main\n"),
    ]
    entries += [Entry(f"{info}/{e.name}", e.data) for e in docs if e.name in ("LICENSE", "THIRD-PARTY-NOTICES.txt")]
    entries.sort(key=lambda e: e.name)
    record = "".join(f"{e.name},{record_hash(e.data)},{len(e.data)}\n" for e in entries)
    record += f"{info}/RECORD,,\n"
    entries.append(text_entry(f"{info}/RECORD", record))
    return f"kaprix-{version}-{tags}.whl", zip_bytes(entries, epoch, with_folders=False)


def expand_tags(tags):
    """py3-none-a.b -> py3-none-a, py3-none-b (a wheel's file name may compress
    several platform tags; its WHEEL file lists each)."""
    python, abi, platforms = tags.split("-")
    return [f"{p}-{a}-{plat}" for p in python.split(".") for a in abi.split(".")
            for plat in platforms.split(".")]


def npm_json(data):
    return json.dumps(data, indent=2, ensure_ascii=False) + "\n"


def npm_platform(system, kit, docs, version, epoch):
    """@kaprix/<os>-x64: the kit of one system, installed by npm only there."""
    _, _, npm_os, suffix = SYSTEMS[system]
    manifest = {
        "name": f"@kaprix/{suffix}",
        "version": version,
        "description": f"The Kaprix kit for {system}: kaprix-pack and the launchers it fills "
                       "(installed by the kaprix package)",
        "license": "MIT",
        "os": [npm_os],
        "cpu": ["x64"],
        "preferUnplugged": True,
    }
    readme = (f"# @kaprix/{suffix}\n\nThe Kaprix kit for {system}, installed by the `kaprix` "
              "package where npm runs on that system. Install `kaprix`, not this package.\n")
    entries = [text_entry("package/package.json", npm_json(manifest)), text_entry("package/README.md", readme)]
    entries += [Entry(f"package/{e.name}", e.data, e.executable) for e in kit]
    entries += [Entry(f"package/{e.name}", e.data) for e in docs if e.name in ("LICENSE", "THIRD-PARTY-NOTICES.txt")]
    return f"kaprix-{suffix}-{version}.tgz", tar_gz_bytes(entries, epoch, with_folders=False)


def npm_main(docs, version, epoch):
    """kaprix: the kaprix-pack command and the API, with the platform packages
    as optional dependencies, of which npm installs the one for its system."""
    manifest = {
        "name": "kaprix",
        "version": version,
        "description": SUMMARY,
        "license": "MIT",
        "bin": {"kaprix-pack": "bin/kaprix-pack.js"},
        "main": "lib/index.js",
        "types": "lib/index.d.ts",
        "engines": {"node": ">=16"},
        "optionalDependencies": {f"@kaprix/{SYSTEMS[s][3]}": version for s in sorted(SYSTEMS)},
    }
    source = HERE / "npm/kaprix"
    entries = [text_entry("package/package.json", npm_json(manifest))]
    for path in sorted(p for p in source.rglob("*") if p.is_file()):
        name = path.relative_to(source).as_posix()
        entries.append(Entry(f"package/{name}", read(path), executable=name.startswith("bin/")))
    entries += [Entry(f"package/{e.name}", e.data) for e in docs if e.name == "LICENSE"]
    return f"kaprix-{version}.tgz", tar_gz_bytes(entries, epoch, with_folders=False)


# What an earlier release left in the out folder, and nothing else, is
# replaced: SHA256SUMS covers everything there.
ARTIFACT_NAME = re.compile(r"(kaprix-.*\.(zip|tar\.gz|whl|tgz)|SHA256SUMS)")


def clear_out(out):
    out.mkdir(parents=True, exist_ok=True)
    others = sorted(p.name for p in out.iterdir() if not (p.is_file() and ARTIFACT_NAME.fullmatch(p.name)))
    if others:
        print(f"release: {out} holds what no release wrote ({', '.join(others)}); "
              "move it away or name another folder", file=sys.stderr)
        return False
    for old in out.iterdir():
        old.unlink()
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stage", required=True, type=Path, help="the installed kit")
    parser.add_argument("--demo-lib", required=True, type=Path, help="folder of demo_app.dll and greeting.dll")
    parser.add_argument("--zstd-license", required=True, type=Path)
    parser.add_argument("--epoch", required=True, type=int, help="time of every entry (SOURCE_DATE_EPOCH)")
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()

    version = (SOURCE / "VERSION").read_text("utf-8").strip()
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        parser.error(f"VERSION holds {version!r}, not MAJOR.MINOR.PATCH")

    docs = [
        Entry("README.md", read(SOURCE / "README.md")),
        Entry("LICENSE", read(SOURCE / "LICENSE")),
        text_entry("THIRD-PARTY-NOTICES.txt", notices(args.zstd_license)),
    ]
    demo = examples(args.demo_lib)
    artifacts = {}
    for system in sorted(SYSTEMS):
        kit = kit_entries(args.stage, system)
        for name, data in (archive(system, kit, docs, demo, version, args.epoch),
                           wheel(system, kit, docs, version, args.epoch),
                           npm_platform(system, kit, docs, version, args.epoch)):
            artifacts[name] = data
    name, data = npm_main(docs, version, args.epoch)
    artifacts[name] = data

    if not clear_out(args.out):
        return 2
    sums = ""
    for name in sorted(artifacts):
        (args.out / name).write_bytes(artifacts[name])
        sums += f"{hashlib.sha256(artifacts[name]).hexdigest()}  {name}\n"
    (args.out / "SHA256SUMS").write_text(sums, "utf-8")
    for name in sorted(artifacts):
        print(f"release: {args.out / name} ({len(artifacts[name]):,} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
