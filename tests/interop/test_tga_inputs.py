"""TGA inputs of every kind, written here from the format's rules: each
converts to the pixels it holds, whatever its corner of origin, and keeps
its kind; damaged ones are refused with one line and no output."""
import struct

import numpy as np
import pytest
from PIL import Image

import tga_file
from inputs import pattern
from peak_memory import measure, sanitized
from test_bad_inputs import assert_refused
from test_formats import pillow_rgba

WIDTH, HEIGHT = 23, 17  # odd, so that runs and rows do not line up
BOTTOM_LEFT, BOTTOM_RIGHT, TOP_LEFT, TOP_RIGHT = 0x00, 0x10, 0x20, 0x30


def five_bits(value):
    """An 8-bit sample's 5 bits, and what they scale back to, by rounding."""
    return value >> 3, ((value >> 3) * 255 + 15) // 31


def rle(pixels, size):
    """The pixels as RLE packets: runs of a repeated pixel, raw packets
    between, at most 128 pixels each."""
    out, at, count = bytearray(), 0, len(pixels) // size
    item = lambda i: pixels[i * size:(i + 1) * size]
    while at < count:
        run = 1
        while at + run < count and run < 128 and item(at + run) == item(at):
            run += 1
        if run > 1:
            out += bytes([0x80 | (run - 1)]) + item(at)
            at += run
            continue
        raw = 1
        while at + raw < count and raw < 128 and (at + raw + 1 >= count or item(at + raw) != item(at + raw + 1)):
            raw += 1
        out += bytes([raw - 1]) + pixels[at * size:(at + raw) * size]
        at += raw
    return bytes(out)


def image(kind):
    """A picture with runs in it: its top-first RGBA, and how a file of
    `kind` stores each pixel (bytes) with a colour map if it has one."""
    rgba = pattern(WIDTH, HEIGHT, 4, 3)
    rgba[:, 5:14] = rgba[3, 9]  # runs
    if kind in ("grey", "grey-alpha"):
        grey = rgba[..., 0]
        rgba = np.dstack([grey, grey, grey, rgba[..., 3] if kind == "grey-alpha" else np.full_like(grey, 255)])
        stored = [bytes([g]) if kind == "grey" else bytes([g, a]) for g, a in zip(grey.ravel(), rgba[..., 3].ravel())]
        return rgba, stored, None
    if kind.startswith("mapped"):
        colours = pattern(40, 1, 4, 9)[0]
        indices = (np.arange(WIDTH * HEIGHT).reshape(HEIGHT, WIDTH) // 7) % 40
        indices[:, 5:14] = 3
        rgba = colours[indices].copy()
        bits = int(kind.split("-")[1])
        table = []
        for i, (r, g, b, a) in enumerate(colours):
            entry, rgba_entry = pixel_bytes(bits, (r, g, b, a))
            table.append(entry)
            rgba[indices == i] = rgba_entry
        return rgba, [bytes([i]) for i in indices.ravel()], (bits, b"".join(table))
    bits = int(kind)
    stored = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            entry, rgba[y, x] = pixel_bytes(bits, tuple(rgba[y, x]))
            stored.append(entry)
    return rgba, stored, None


def pixel_bytes(bits, colour):
    """A pixel of `bits` (blue, green, red; alpha at 32), and the RGBA it
    stands for."""
    r, g, b, a = (int(v) for v in colour)
    if bits == 32:
        return bytes([b, g, r, a]), (r, g, b, a)
    if bits == 24:
        return bytes([b, g, r]), (r, g, b, 255)
    (r5, r8), (g5, g8), (b5, b8) = five_bits(r), five_bits(g), five_bits(b)
    return struct.pack("<H", r5 << 10 | g5 << 5 | b5), (r8, g8, b8, 255)


def tga_bytes(kind, rle_coded, origin, footer=False):
    rgba, stored, colour_map = image(kind)
    rows = [stored[y * WIDTH:(y + 1) * WIDTH] for y in range(HEIGHT)]
    if origin & 0x10:
        rows = [row[::-1] for row in rows]
    if not origin & 0x20:
        rows = rows[::-1]
    pixels = b"".join(b"".join(row) for row in rows)
    size = len(stored[0])
    grey = kind.startswith("grey")
    image_type = (3 if grey else 1 if colour_map else 2) + (8 if rle_coded else 0)
    depth = 8 * size if size > 2 or grey or colour_map else int(kind)
    alpha_bits = 8 if kind in ("32", "grey-alpha", "mapped-32") else 0
    map_bits, table = colour_map or (0, b"")
    header = struct.pack("<BBBHHBHHHHBB", 3, 1 if colour_map else 0, image_type, 0, len(table) // max(map_bits // 8, 2)
                         if colour_map else 0, map_bits, 0, 0, WIDTH, HEIGHT, depth, origin | alpha_bits)
    data = header + b"id!" + table + (rle(pixels, size) if rle_coded else pixels)
    if footer:
        data += struct.pack("<II", 0, 0) + tga_file.SIGNATURE
    return data, rgba


# kind: what the output holds (TGA image type, depth)
KINDS = {"mapped-24": (1, 8), "mapped-16": (1, 8), "mapped-15": (1, 8), "mapped-32": (2, 32), "grey": (3, 8),
         "15": (2, 24), "16": (2, 24), "24": (2, 24), "32": (2, 32)}


@pytest.mark.parametrize("origin", [BOTTOM_LEFT, TOP_LEFT, BOTTOM_RIGHT, TOP_RIGHT],
                         ids=["bottom-left", "top-left", "bottom-right", "top-right"])
@pytest.mark.parametrize("rle_coded", [False, True], ids=["plain", "rle"])
@pytest.mark.parametrize("kind", KINDS)
def test_each_kind_converts_and_keeps_its_kind(save_tool, tmp_path, kind, rle_coded, origin):
    data, expected = tga_bytes(kind, rle_coded, origin)
    path = tmp_path / "in.tga"
    path.write_bytes(data)
    out = tmp_path / "out.tga"
    result = save_tool(path, out)
    assert result.returncode == 0, result.stderr
    tga = tga_file.parse(out)
    assert (tga.image_type, tga.depth) == KINDS[kind]
    difference = np.abs(pillow_rgba(out).astype(int) - expected.astype(int))
    # gdk-pixbuf widens 5-bit pixels by repeating their high bits.
    assert difference.max() <= (1 if kind in ("15", "16") else 0)


def test_a_written_tga_reads_back_the_same(save_tool, tmp_path):
    """tgawr-save's own output, with its footer and stamp, as an input."""
    data, expected = tga_bytes("32", True, BOTTOM_LEFT, footer=True)
    path = tmp_path / "in.tga"
    path.write_bytes(data)
    first, second = tmp_path / "first.tga", tmp_path / "second.tga"
    assert save_tool(path, first).returncode == 0
    assert save_tool(first, second).returncode == 0
    assert np.array_equal(pillow_rgba(second), expected)
    assert np.array_equal(pillow_rgba(second), pillow_rgba(first))


def test_pillow_reads_what_it_wrote_the_same(save_tool, tmp_path):
    """Pillow as an independent writer."""
    rgba = pattern(WIDTH, HEIGHT, 4, 5)
    path = tmp_path / "pillow.tga"
    Image.fromarray(rgba, "RGBA").save(path, rle=True)
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    assert np.array_equal(pillow_rgba(out), rgba)


@pytest.mark.parametrize("kind, rle_coded", [("24", False), ("32", True), ("mapped-24", True), ("grey", False)])
def test_truncated_files_refused(save_tool, tmp_path, kind, rle_coded):
    data, _ = tga_bytes(kind, rle_coded, BOTTOM_LEFT)
    path = tmp_path / "in.tga"
    out = tmp_path / "out.tga"
    for cut in sorted({20, len(data) // 4, len(data) // 2, len(data) - 30, len(data) - 1}):
        path.write_bytes(data[:cut])
        assert_refused(save_tool(path, out), str(path), out)


def test_bit_flips_never_break_it(tmp_path):
    data, _ = tga_bytes("32", True, BOTTOM_LEFT)
    path = tmp_path / "in.tga"
    out = tmp_path / "out.tga"
    for at in range(0, len(data), max(1, len(data) // 40)):
        path.write_bytes(data[:at] + bytes([data[at] ^ 0x42]) + data[at + 1:])
        status, errors, peak = measure(path, out)
        assert status in (0, 1) and len(errors.strip().splitlines()) == status, (at, errors)
        assert out.exists() == (status == 0)
        assert peak < 200 + (400 if sanitized() else 0)
        out.unlink(missing_ok=True)


def test_a_large_claimed_size_is_refused_by_the_pixel_limit(save_tool, tmp_path):
    data = bytearray(tga_bytes("24", True, BOTTOM_LEFT)[0])
    struct.pack_into("<HH", data, 12, 65535, 65535)
    path = tmp_path / "in.tga"
    path.write_bytes(data)
    out = tmp_path / "out.tga"
    assert_refused(save_tool("--max-pixels", 1 << 24, path, out), str(path), out, "--max-pixels")
