#!/usr/bin/env python3
"""Writes the seed corpus of the payload reader fuzz target.

Each seed is a payload resource without its three-byte magic, which is what the
reader is given. Two kinds:

  packed-*  real payloads from pack-payload over small application folders made
            here (a main library first, nested folders, an empty file, odd sizes,
            a file larger than one 128 KiB window), in the writer's layouts;
  raw-*     frames composed byte by byte (raw and run-length blocks, skippable
            frames, an archive split across frames, names at the length limit,
            refused window and dictionary fields, cut streams, frame indexes true
            and lying), for the corners a writer never produces.

The name says what the reader must do: "ok-" walks to the terminator, "err-" ends
in the decoding error report; the replay test checks it.

    make_seeds.py --pack PATH/pack-payload --out DIR
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

MAGIC = b"VYQ"
BLOCK_MAX = 128 * 1024


def le64(v):
    return struct.pack("<Q", v)


def name_units(name):
    return name.encode("utf-16-le") + b"\0\0"


def entry(name, content):
    return name_units(name) + le64(len(content)) + content


def entry_with_size(name, size, content):
    return name_units(name) + le64(size) + content


TERMINATOR = b"\0\0"


def block_header(last, kind, size):
    return struct.pack("<I", (1 if last else 0) | (kind << 1) | (size << 3))[:3]


def raw_frame(content, block_size=BLOCK_MAX, window_descriptor=0x88, descriptor=0x00, extra_header=b""):
    """A frame of raw blocks; descriptor 0x00 = no content size, no checksum."""
    out = struct.pack("<I", 0xFD2FB528) + bytes([descriptor])
    if not descriptor & 0x20:
        out += bytes([window_descriptor])
    out += extra_header
    pos = 0
    while True:
        piece = content[pos:pos + block_size]
        pos += len(piece)
        last = pos >= len(content)
        out += block_header(last, 0, len(piece)) + piece
        if last:
            return out


def rle_frame(parts):
    """PARTS: list of (kind, bytes-or-(byte, count)); the last one closes the frame."""
    out = struct.pack("<I", 0xFD2FB528) + bytes([0x00, 0x88])
    for i, (kind, value) in enumerate(parts):
        last = i == len(parts) - 1
        if kind == "raw":
            out += block_header(last, 0, len(value)) + value
        else:
            byte, count = value
            out += block_header(last, 1, count) + bytes([byte])
    return out


def skippable(nibble, data):
    return struct.pack("<II", 0x184D2A50 + nibble, len(data)) + data


def trailer(stream):
    # Two zero bytes and the count of every resource byte before the count.
    return b"\0\0" + le64(len(MAGIC) + len(stream) + 2)


def resource_tail(stream, with_trailer=True):
    """The resource bytes after the magic."""
    return stream + (trailer(stream) if with_trailer else b"")


def pattern(size, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


def code_like(size, seed):
    # Repeating instruction-like runs with some noise: compresses like a real DLL.
    rng = random.Random(seed)
    words = [pattern(rng.randint(3, 12), seed * 1000 + i) for i in range(40)]
    out = bytearray(b"MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff\0\0")
    while len(out) < size:
        out += rng.choice(words)
        if rng.random() < 0.1:
            out += bytes([rng.getrandbits(8)])
    return bytes(out[:size])


def text_like(size, seed):
    rng = random.Random(seed)
    vocabulary = ["window", "module", "value", "import", "return", "settings", "plugin", "path",
                  "the", "of", "and", "error", "load", "data", "frame", "entry"]
    out = []
    length = 0
    while length < size:
        word = rng.choice(vocabulary)
        out.append(word)
        length += len(word) + 1
    return (" ".join(out) + "\n").encode()[:size]


def write_tree(root, files):
    for name, content in files.items():
        path = os.path.join(root, *name.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def app_files(scale):
    """A small application folder; SCALE grows the larger files."""
    return {
        "app.dll": code_like(6000 * scale, 1),
        "lib\\core.dll": code_like(3000 * scale, 2),
        "lib\\plugins\\imageformats\\reader.dll": code_like(1501, 3),
        "lib\\plugins\\platforms\\screen.dll": code_like(777, 4),
        "data\\empty.txt": b"",
        "data\\odd.bin": pattern(1 + 97 * scale, 5),
        "readme.txt": text_like(400, 6),
    }


def packed_seeds(pack, work):
    seeds = {}
    small = os.path.join(work, "small")
    write_tree(small, app_files(1))
    large = os.path.join(work, "large")
    files = app_files(2)
    # Crosses several 128 KiB windows but compresses to little.
    files["share\\messages.txt"] = text_like(140000, 7)
    files["data\\exact.bin"] = text_like(32768, 8)
    files["data\\one_more.bin"] = text_like(32769, 9)
    write_tree(large, files)
    tiny = os.path.join(work, "tiny")
    write_tree(tiny, {"main.dll": code_like(100, 10)})

    variants = [
        ("default", small, []),
        ("single", small, ["--single-frame"]),
        ("plain", small, ["--single-frame", "--no-checksum"]),
        ("wlog10", small, ["--window-log", "10"]),
        ("level1", small, ["--level", "1", "--no-checksum"]),
        ("large-default", large, ["--window-log", "17"]),
        ("large-frames", large, ["--frame-size", "65536"]),
        ("large-plain", large, ["--single-frame", "--no-checksum", "--window-log", "18"]),
        ("tiny", tiny, []),
    ]
    for label, root, options in variants:
        out = os.path.join(work, label + ".payload")
        main = "main.dll" if root == tiny else "app.dll"
        subprocess.run([pack, "-o", out, "--main", main, "--quiet", "--threads", "1"] + options + [root],
                       check=True)
        with open(out, "rb") as f:
            resource = f.read()
        if resource[:3] != MAGIC:
            sys.exit("pack-payload wrote no magic in " + out)
        tail = resource[3:]
        seeds["ok-packed-" + label] = tail
        if label in ("default", "plain"):
            # Without the trailer: read the same way.
            seeds["ok-packed-%s-no-trailer" % label] = tail[:-10]
            # Cut inside the compressed stream.
            seeds["err-packed-%s-cut" % label] = tail[:len(tail) // 2]
    return seeds


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def entry_at(archive, offset):
    """(entry, offset into it) of an archive offset, the terminator's entry last."""
    at = number = 0
    while True:
        start = at
        while archive[at:at + 2] != b"\0\0":
            at += 2
        at += 2
        if at - start == 2:
            return number, offset - start
        end = at + 8 + struct.unpack("<Q", archive[at:at + 8])[0]
        if offset < end:
            return number, offset - start
        at = end
        number += 1


def indexed(archive, cuts, change=None):
    """The resource tail of ARCHIVE cut at CUTS into single-segment raw frames, the
    frame index (CHANGE may edit its records first), a fingerprint frame, the trailer."""
    frames = []
    records = []
    offset = len(MAGIC)
    for i, cut in enumerate(cuts):
        end = cuts[i + 1] if i + 1 < len(cuts) else len(archive)
        piece = archive[cut:end]
        frame = raw_frame(piece, descriptor=0xE0, extra_header=le64(len(piece)))
        records.append([offset, cut] + list(entry_at(archive, cut)))
        frames.append(frame)
        offset += len(frame)
    if change:
        change(records)
    checked = b"".join(struct.pack("<QQQQ", *r) for r in records) + le64(len(archive))
    content = checked + le64(fnv1a64(checked)) + struct.pack("<I", len(records)) + b"KXIX"
    index = struct.pack("<II", 0x184D2A5A, len(content)) + content
    return resource_tail(b"".join(frames) + index + skippable(0xB, b"KXFP" + bytes(32)))


def raw_seeds():
    seeds = {}
    basic = (entry("app.dll", code_like(700, 11)) + entry("lib\\sub\\a.txt", b"abc")
             + entry("empty", b"") + entry("odd.bin", pattern(33, 12)) + TERMINATOR)
    seeds["ok-raw-basic"] = resource_tail(raw_frame(basic))
    seeds["ok-raw-basic-no-trailer"] = resource_tail(raw_frame(basic), with_trailer=False)
    # Small blocks: names, sizes and content straddle block boundaries.
    seeds["ok-raw-small-blocks"] = resource_tail(raw_frame(basic, block_size=7))
    # Archive split across two frames in the middle of a name, with a skippable
    # frame between them.
    cut = len(name_units("app.dll")) + 8 + 700 + 5
    seeds["ok-raw-two-frames"] = resource_tail(raw_frame(basic[:cut]) + skippable(3, b"skip me")
                                               + raw_frame(basic[cut:]))
    # Run-length content: one entry of 300,000 'A's, spanning three windows.
    seeds["ok-raw-rle"] = resource_tail(rle_frame([
        ("raw", name_units("a.bin") + le64(300000)),
        ("rle", (0x41, BLOCK_MAX)), ("rle", (0x41, BLOCK_MAX)), ("rle", (0x41, 300000 - 2 * BLOCK_MAX)),
        ("raw", TERMINATOR)]))
    # The terminator ends exactly one 128 KiB window; junk blocks follow in the frame.
    # (Run-length blocks keep the seed small.)
    head = name_units("f") + le64(0) + name_units("g")
    filler = BLOCK_MAX - len(head) - 8 - 2
    seeds["ok-raw-terminator-at-window-end"] = resource_tail(rle_frame([
        ("raw", head + le64(filler)), ("rle", (0x47, filler)), ("raw", TERMINATOR),
        ("raw", b"after the end" * 10)]))
    # Content left in the frame after the terminator is never read.
    seeds["ok-raw-junk-after-terminator"] = resource_tail(raw_frame(basic + pattern(500, 14)))
    # Odd sizes put later fields on odd offsets and across windows.
    seeds["ok-raw-straddle"] = resource_tail(rle_frame([
        ("raw", name_units("a") + le64(BLOCK_MAX - 1)), ("rle", (0x61, BLOCK_MAX - 1)),
        ("raw", entry("bb", pattern(3, 16)) + name_units("c") + le64(BLOCK_MAX + 3)),
        ("rle", (0x63, BLOCK_MAX)), ("raw", b"ccc" + TERMINATOR)]))
    # A frame cut after a complete block: the first call consumes all input and
    # fills the window, while the library still holds the archive's last 12 bytes.
    # The read that wants them made no call of its own, so it ends in the decoding
    # error although the terminator is among the held bytes. (At the end of a whole
    # frame the library keeps back its last input byte until all is flushed, so
    # complete frames never get here.)
    seeds["err-raw-cut-with-output-held"] = (
        struct.pack("<I", 0xFD2FB528) + bytes([0x00, 0x88])
        + block_header(False, 0, 12) + name_units("a") + le64(BLOCK_MAX - 2)
        + block_header(False, 0, BLOCK_MAX) + bytes(BLOCK_MAX))
    seeds["ok-raw-name-1023"] = resource_tail(raw_frame(entry("n" * 1023, b"x") + TERMINATOR))
    seeds["err-raw-name-1024"] = resource_tail(raw_frame(entry("n" * 1024, b"x") + TERMINATOR))
    seeds["ok-raw-terminator-first"] = resource_tail(raw_frame(TERMINATOR + basic))
    seeds["err-raw-no-terminator"] = resource_tail(raw_frame(basic[:-2]))
    seeds["err-raw-size-too-large"] = resource_tail(raw_frame(entry_with_size("a", 1000, b"short") + TERMINATOR))
    seeds["err-raw-window-too-large"] = resource_tail(raw_frame(basic, window_descriptor=0x90))
    # Dictionary identifier field of one byte (descriptor bits 0-1 = 1).
    seeds["err-raw-dictionary"] = resource_tail(raw_frame(basic, descriptor=0x01, extra_header=b"\x07"))
    seeds["err-raw-cut-in-block"] = resource_tail(raw_frame(basic)[:40], with_trailer=False)
    seeds["err-raw-empty-input"] = b""
    seeds["err-raw-not-a-frame"] = b"\0\0" + le64(5)
    # Single-segment frame with a one-byte content size.
    small = entry("s", b"12") + TERMINATOR
    seeds["ok-raw-single-segment"] = resource_tail(raw_frame(small, descriptor=0x20,
                                                             extra_header=bytes([len(small)])))
    # Frame indexes: the first name alone, frames at names and inside a file; the
    # same with entry numbers that lie (the index passes its checks, the frames
    # do not agree); with a cut inside a name; with its checksum wrong.
    big = (entry("app.dll", code_like(300, 17)) + entry("lib\\a.txt", text_like(900, 18))
           + entry("lib\\model.bin", pattern(5000, 19)) + entry("z", b"") + TERMINATOR)
    first = len(name_units("app.dll"))
    model = first + 8 + 300 + len(entry("lib\\a.txt", text_like(900, 18)))
    cuts = [0, first, model, model + 2000, model + 4000]
    seeds["ok-raw-indexed"] = indexed(big, cuts)

    def shift(records):
        records[2][2] += 1
    seeds["ok-raw-indexed-lying"] = indexed(big, cuts, shift)
    seeds["ok-raw-indexed-cut-in-name"] = indexed(big, [0, first, model + 3])

    def checksum(records):
        records[0][0] += 0  # the records stay; the bytes after are spoiled below
    spoiled = bytearray(indexed(big, cuts, checksum))
    spoiled[-10 - 44 - 20] ^= 1
    seeds["ok-raw-indexed-bad-checksum"] = bytes(spoiled)
    return seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pack", required=True, help="path of pack-payload")
    parser.add_argument("--out", required=True, help="folder to write the seeds to (replaced)")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="payload-seeds-")
    try:
        seeds = packed_seeds(args.pack, work)
        seeds.update(raw_seeds())
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
