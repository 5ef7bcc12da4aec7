#!/usr/bin/env python3
"""The release writer's own rules, without a build: archives whose bytes
depend only on their entries, and an out folder of which only what an
earlier release wrote is ever deleted."""

import gzip
import io
import sys
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "release"))
import make_release  # noqa: E402
from reproducible import Entry, tar_gz_bytes, zip_bytes  # noqa: E402

EPOCH = 1700000000


def entries(order):
    files = {
        "b/tool": (b"\x7fELF...", True),
        "a.txt": (b"text\n", False),
        "b/c/data.bin": (bytes(range(256)), False),
    }
    return [Entry(name, *files[name]) for name in order]


class ArchiveBytes(unittest.TestCase):
    def test_order_of_entries_does_not_matter(self):
        for writer in (zip_bytes, tar_gz_bytes):
            one = writer(entries(["a.txt", "b/tool", "b/c/data.bin"]), EPOCH)
            two = writer(entries(["b/c/data.bin", "b/tool", "a.txt"]), EPOCH)
            self.assertEqual(one, two, writer.__name__)
            self.assertNotEqual(one, writer(entries(["a.txt", "b/tool", "b/c/data.bin"]), EPOCH + 2))

    def test_zip_modes_times_and_folders(self):
        with zipfile.ZipFile(io.BytesIO(zip_bytes(entries(["a.txt", "b/tool", "b/c/data.bin"]), 0))) as z:
            infos = {i.filename: i for i in z.infolist()}
            self.assertEqual(sorted(infos), ["a.txt", "b/", "b/c/", "b/c/data.bin", "b/tool"])
            modes = {name: info.external_attr >> 16 & 0o777 for name, info in infos.items()}
            self.assertEqual(modes, {"a.txt": 0o644, "b/": 0o755, "b/c/": 0o755, "b/c/data.bin": 0o644,
                                     "b/tool": 0o755})
            # zip cannot say 1970: the earliest time it holds stands in.
            self.assertEqual({i.date_time for i in infos.values()}, {(1980, 1, 1, 0, 0, 0)})
            self.assertEqual(z.read("b/c/data.bin"), bytes(range(256)))

    def test_tar_owners_times_and_gzip_header(self):
        data = tar_gz_bytes(entries(["a.txt", "b/tool"]), EPOCH, with_folders=False)
        # gzip header: no file name flag, the release's time.
        self.assertEqual(data[3] & 0x08, 0)
        self.assertEqual(int.from_bytes(data[4:8], "little"), EPOCH)
        with tarfile.open(fileobj=io.BytesIO(gzip.decompress(data))) as t:
            members = t.getmembers()
        self.assertEqual([m.name for m in members], ["a.txt", "b/tool"])
        for m in members:
            self.assertEqual((m.uid, m.gid, m.uname, m.gname, m.mtime), (0, 0, "", "", EPOCH))
        self.assertEqual([m.mode for m in members], [0o644, 0o755])

    def test_bad_names_refused(self):
        for name in ("/abs", "a/../b", "..", "a\\b"):
            with self.assertRaises(ValueError, msg=name):
                Entry(name, b"")
        with self.assertRaises(ValueError):
            zip_bytes([Entry("x", b"1"), Entry("x", b"2")], EPOCH)


class OutFolder(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.out = Path(self.work.name) / "dist"
        self.out.mkdir()

    def tearDown(self):
        self.work.cleanup()

    def write(self, name, text="x"):
        path = self.out / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    def test_earlier_release_replaced(self):
        for name in ("SHA256SUMS", "kaprix-0.9.0-windows-x64.zip", "kaprix-0.9.0-linux-x86_64.tar.gz",
                     "kaprix-0.9.0-py3-none-win_amd64.whl", "kaprix-linux-x64-0.9.0.tgz"):
            self.write(name)
        self.assertTrue(make_release.clear_out(self.out))
        self.assertEqual(list(self.out.iterdir()), [])

    def test_anything_else_stops_it_and_stays(self):
        # Each case: what the folder holds beside an earlier release's file.
        for other in ("notes.txt", "kaprix-notes.md", "SHA256SUMS.asc", "sub/kaprix-1.0.0.tgz"):
            with self.subTest(other=other):
                kept = self.write("kaprix-0.9.0.tgz")
                foreign = self.write(other, "keep me")
                self.assertFalse(make_release.clear_out(self.out))
                self.assertTrue(kept.is_file())
                self.assertEqual(foreign.read_text(), "keep me")
                foreign.unlink()
                if foreign.parent != self.out:
                    foreign.parent.rmdir()

    def test_missing_folder_made(self):
        fresh = self.out / "new" / "dist"
        self.assertTrue(make_release.clear_out(fresh))
        self.assertTrue(fresh.is_dir())


class WheelNames(unittest.TestCase):
    def test_compressed_tags_expand(self):
        self.assertEqual(make_release.expand_tags("py3-none-a.b"), ["py3-none-a", "py3-none-b"])
        self.assertEqual(make_release.expand_tags(make_release.WINDOWS_WHEEL_TAGS), ["py3-none-win_amd64"])


if __name__ == "__main__":
    unittest.main()
