#!/usr/bin/env python3
"""Checks a release folder from its files alone, as a user's tools would see
them, without running anything built for Windows:

- SHA256SUMS names every artifact and only those, with their right sums;
- one version everywhere: file names, the wheels' METADATA, the npm
  manifests and the Python package's __version__;
- each wheel: its tags (WHEEL and file name), every RECORD line's hash and
  size, the console command, the kit under kaprix/kit;
- each npm package: name, version, os/cpu, bin, optional dependencies;
- the same packer and launchers, byte for byte, in every artifact of a system;
- the Linux packer needs no shared library (no interpreter, no dynamic
  section); the Windows packer imports only DLLs that Windows itself ships;
- the Windows zip within its size limit, and nothing of a build tree in any
  artifact.

usage: check_artifacts.py DIST
"""

import base64
import hashlib
import io
import json
import re
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

WINDOWS_ZIP_LIMIT = 5 * 1000 * 1000
# DLLs every Windows 10 x64 has in System32; anything else would have to ship beside the packer.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll", "shell32.dll",
               "ntdll.dll", "ole32.dll", "bcrypt.dll", "ws2_32.dll", "gdi32.dll", "comctl32.dll",
               "shlwapi.dll", "version.dll", "crypt32.dll", "rpcrt4.dll"}
KIT = ("bin/{packer}", "share/kaprix/launcher.exe", "share/kaprix/launcher-console.exe",
       "lib/cmake/Kaprix/KaprixConfig.cmake", "lib/cmake/Kaprix/KaprixConfigVersion.cmake",
       "lib/cmake/Kaprix/KaprixPackage.cmake")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def zip_files(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {i.filename: (z.read(i), i.external_attr >> 16) for i in z.infolist() if not i.is_dir()}


def tar_files(data):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as t:
        return {m.name: (t.extractfile(m).read(), m.mode) for m in t.getmembers() if m.isfile()}


def check_sums(dist):
    names = sorted(p.name for p in dist.iterdir() if p.name != "SHA256SUMS")
    listed = {}
    for line in (dist / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    check(sorted(listed) == names, f"SHA256SUMS lists {sorted(listed)}, the folder holds {names}")
    for name, digest in listed.items():
        if (dist / name).is_file():
            check(hashlib.sha256((dist / name).read_bytes()).hexdigest() == digest,
                  f"SHA256SUMS: wrong sum for {name}")


def check_wheel(name, files, version, tags, packer):
    info = f"kaprix-{version}.dist-info"
    check(name == f"kaprix-{version}-{tags}.whl", f"{name}: not named for {tags}")
    python, abi, platforms = tags.split("-")
    wanted = {f"{python}-{abi}-{p}" for p in platforms.split(".")}
    wheel_text = files[f"{info}/WHEEL"][0].decode()
    check(set(re.findall(r"^Tag: (\S+)$", wheel_text, re.M)) == wanted, f"{name}: WHEEL tags {wheel_text!r}")
    check("Root-Is-Purelib: false" in wheel_text, f"{name}: a wheel with a binary must not be purelib")
    metadata = files[f"{info}/METADATA"][0].decode()
    check(f"\nVersion: {version}\n" in metadata and "\nName: kaprix\n" in metadata,
          f"{name}: METADATA names another package or version")
    check(files[f"{info}/entry_points.txt"][0].decode() ==
          "[console_scripts]\nkaprix-pack = kaprix.__main__:main\n", f"{name}: no kaprix-pack command")
    check(f'__version__ = "{version}"' in files["kaprix/__init__.py"][0].decode(),
          f"{name}: kaprix.__version__ is not {version}")
    record = files[f"{info}/RECORD"][0].decode().splitlines()
    recorded = set()
    for line in record:
        path, digest, size = line.rsplit(",", 2)
        recorded.add(path)
        if path == f"{info}/RECORD":
            continue
        data = files.get(path, (None,))[0]
        if not check(data is not None, f"{name}: RECORD lists {path}, which it lacks"):
            continue
        want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        check(digest == want and size == str(len(data)), f"{name}: RECORD's hash or size of {path} is wrong")
    check(recorded == set(files), f"{name}: RECORD and the files differ: {sorted(recorded ^ set(files))}")
    mode = files[f"kaprix/kit/bin/{packer}"][1]
    check(packer.endswith(".exe") or mode & 0o111, f"{name}: the packer is not executable")
    return {k[len("kaprix/kit/"):]: v[0] for k, v in files.items() if k.startswith("kaprix/kit/")}


def check_npm(name, files, version, npm_os):
    manifest = json.loads(files["package/package.json"][0])
    check(manifest["version"] == version, f"{name}: version {manifest['version']}")
    if npm_os is None:
        check(manifest["name"] == "kaprix" and manifest["bin"] == {"kaprix-pack": "bin/kaprix-pack.js"},
              f"{name}: not the kaprix package with its kaprix-pack command")
        check(manifest["optionalDependencies"] == {"@kaprix/linux-x64": version, "@kaprix/win32-x64": version},
              f"{name}: optional dependencies {manifest['optionalDependencies']}")
        check(files["package/bin/kaprix-pack.js"][1] & 0o111, f"{name}: bin/kaprix-pack.js is not executable")
        return {}
    check(manifest["name"] == f"@kaprix/{npm_os}-x64" and manifest["os"] == [npm_os] and manifest["cpu"] == ["x64"],
          f"{name}: name/os/cpu {manifest['name']} {manifest.get('os')} {manifest.get('cpu')}")
    return {k[len("package/"):]: v[0] for k, v in files.items() if k.startswith("package/")}


def check_kit(artifact, kit, reference, packer):
    for item in KIT:
        path = item.format(packer=packer)
        if check(path in kit, f"{artifact}: lacks {path}"):
            check(kit[path] == reference[path], f"{artifact}: {path} differs from the archive's")


def check_linux_static(path):
    """No loader, no shared library, and a C library that starts on any kernel
    of the last ten years (4.4, 2016, or earlier); returns that floor."""
    headers = subprocess.run(["readelf", "-lW", str(path)], capture_output=True, text=True, check=True).stdout
    check("INTERP" not in headers and "DYNAMIC" not in headers,
          "the Linux packer asks for a dynamic loader or shared libraries:\n" + headers)
    notes = subprocess.run(["readelf", "-n", str(path)], capture_output=True, text=True, check=True).stdout
    floor = re.search(r"OS: Linux, ABI: (\d+)\.(\d+)\.(\d+)", notes)
    if check(floor, "the Linux packer names no kernel it needs (no ABI tag)"):
        check(tuple(map(int, floor.groups())) <= (4, 4, 0), f"the Linux packer needs kernel {floor.group(0)}")
        return ".".join(floor.groups())
    return "?"


def check_windows_imports(path):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(path)], capture_output=True, text=True,
                          check=True).stdout
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
    check(dlls and dlls <= SYSTEM_DLLS, f"kaprix-pack.exe imports DLLs Windows does not ship: {sorted(dlls - SYSTEM_DLLS)}")
    return sorted(dlls)


def main():
    dist = Path(sys.argv[1])
    check_sums(dist)
    names = sorted(p.name for p in dist.iterdir())
    match = [re.fullmatch(r"kaprix-(\d+\.\d+\.\d+)-linux-x86_64\.tar\.gz", n) for n in names]
    version = next(m.group(1) for m in match if m)
    expected = sorted([
        "SHA256SUMS", f"kaprix-{version}-windows-x64.zip", f"kaprix-{version}-linux-x86_64.tar.gz",
        f"kaprix-{version}-py3-none-win_amd64.whl",
        f"kaprix-{version}-py3-none-manylinux_2_17_x86_64.manylinux2014_x86_64.musllinux_1_1_x86_64.whl",
        f"kaprix-{version}.tgz", f"kaprix-linux-x64-{version}.tgz", f"kaprix-win32-x64-{version}.tgz"])
    check(names == expected, f"dist holds {names}, expected {expected}")
    if failures:
        return report()

    read = lambda n: (dist / n).read_bytes()  # noqa: E731
    systems = {
        "windows-x64": ("kaprix-pack.exe", zip_files, "py3-none-win_amd64", "win32"),
        "linux-x86_64": ("kaprix-pack", tar_files,
                         "py3-none-manylinux_2_17_x86_64.manylinux2014_x86_64.musllinux_1_1_x86_64", "linux"),
    }
    summary = []
    for system, (packer, open_archive, tags, npm_os) in systems.items():
        archive_name = f"kaprix-{version}-{system}." + ("zip" if packer.endswith(".exe") else "tar.gz")
        top = f"kaprix-{version}-{system}/"
        archive = open_archive(read(archive_name))
        check(all(n.startswith(top) for n in archive), f"{archive_name}: entries outside {top}")
        kit = {n[len(top):]: v[0] for n, v in archive.items()}
        for doc in ("README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt", "examples/demo/app/demo_app.dll",
                    "examples/demo/README.txt"):
            check(doc in kit, f"{archive_name}: lacks {doc}")
        check(archive[top + "bin/" + packer][1] & 0o111 or packer.endswith(".exe"),
              f"{archive_name}: the packer is not executable")
        wheel_name = f"kaprix-{version}-{tags}.whl"
        check_kit(wheel_name, check_wheel(wheel_name, zip_files(read(wheel_name)), version, tags, packer), kit, packer)
        npm_name = f"kaprix-{npm_os}-x64-{version}.tgz"
        check_kit(npm_name, check_npm(npm_name, tar_files(read(npm_name)), version, npm_os), kit, packer)
        for name, data in kit.items():
            check(b"/build/release" not in data and b"\\build\\release" not in data,
                  f"{archive_name}: {name} holds a path of the build tree")
        summary.append(f"{archive_name}: {len(read(archive_name)):,} bytes")
        if packer.endswith(".exe"):
            check(len(read(archive_name)) <= WINDOWS_ZIP_LIMIT,
                  f"{archive_name}: {len(read(archive_name)):,} bytes, over {WINDOWS_ZIP_LIMIT:,}")
            scratch = dist.parent / "check-kaprix-pack.exe"
            scratch.write_bytes(kit["bin/" + packer])
            summary.append("kaprix-pack.exe imports " + ", ".join(check_windows_imports(scratch)))
            scratch.unlink()
        else:
            scratch = dist.parent / "check-kaprix-pack"
            scratch.write_bytes(kit["bin/" + packer])
            kernel = check_linux_static(scratch)
            scratch.unlink()
            summary.append("kaprix-pack (Linux): statically linked, no interpreter, no shared library, "
                           f"kernel {kernel} or later")
    check_npm(f"kaprix-{version}.tgz", tar_files(read(f"kaprix-{version}.tgz")), version, None)
    return report(summary)


def report(summary=()):
    for line in summary:
        print(f"check_artifacts: {line}")
    for failure in failures:
        print(f"check_artifacts: FAIL: {failure}", file=sys.stderr)
    if not failures:
        print("check_artifacts: every artifact checks out")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
