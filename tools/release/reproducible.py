"""Archives whose bytes depend only on what goes in.

zip, tar.gz, wheels and npm tarballs all carry more than file contents: a
time for every entry, owners, modes, the order of entries, and gzip's own
header (a time and the file's name). Each of those is fixed here: entries
sorted by name, every time the release's time (SOURCE_DATE_EPOCH), owner 0
with no names, mode 0644 or 0755, and no name in the gzip header. The same
inputs then give the same bytes on any machine with the same zlib.
"""

import gzip
import io
import tarfile
import time
import zipfile

# zip stores local times from 1980 on; an earlier epoch is moved up to it.
ZIP_EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC


class Entry:
    """One file of an archive: its name inside, its bytes, and whether it runs."""

    def __init__(self, name, data, executable=False):
        if name.startswith("/") or "\\" in name or ".." in name.split("/"):
            raise ValueError(f"archive entry name {name!r} is not a plain relative name")
        self.name = name
        self.data = data
        self.executable = executable

    @property
    def mode(self):
        return 0o755 if self.executable else 0o644


def _sorted(entries):
    names = [e.name for e in entries]
    if len(set(names)) != len(names):
        dupes = sorted({n for n in names if names.count(n) > 1})
        raise ValueError(f"archive names given twice: {dupes}")
    return sorted(entries, key=lambda e: e.name)


def _folders(entries):
    """Every folder that holds an entry, so that tools that want folder entries
    (unzip, tar) make them with a fixed mode and time rather than their own."""
    folders = set()
    for e in entries:
        parts = e.name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    return sorted(folders)


def zip_bytes(entries, epoch, with_folders=True):
    """A zip of entries, deflated; wheels pass with_folders=False (a wheel's
    RECORD lists files only)."""
    stamp = time.gmtime(max(epoch, ZIP_EARLIEST))[:6]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        items = [(name + "/", None, 0o755) for name in _folders(entries)] if with_folders else []
        items += [(e.name, e.data, e.mode) for e in _sorted(entries)]
        for name, data, mode in sorted(items, key=lambda item: item[0]):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the mode below is read
            if data is None:
                info.external_attr = (0o040000 | mode) << 16 | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data, compresslevel=9)
    return out.getvalue()


def tar_gz_bytes(entries, epoch, with_folders=True):
    """A gzip-compressed POSIX tar of entries; npm tarballs pass
    with_folders=False, as npm itself writes them."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as archive:
        items = [(name, None) for name in _folders(entries)] if with_folders else []
        items += [(e.name, e) for e in _sorted(entries)]
        for name, entry in sorted(items, key=lambda item: item[0]):
            info = tarfile.TarInfo(name)
            info.mtime = epoch
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if entry is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                archive.addfile(info)
            else:
                info.size = len(entry.data)
                info.mode = entry.mode
                archive.addfile(info, io.BytesIO(entry.data))
    out = io.BytesIO()
    # filename="" keeps the name out of the header; mtime is the release's.
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=epoch, compresslevel=9) as gz:
        gz.write(raw.getvalue())
    return out.getvalue()
