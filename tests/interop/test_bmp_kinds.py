"""BMP files written here from the format's records, every header version,
depth and compression, against pixels computed from the same rules: indices
into a colour table (black past a short one), channel masks of any width
scaled as value * 255 / max, RLE runs, absolute runs, deltas and the holes
they leave. Alpha only where the file has it (an alpha mask, the holes of
RLE); a large bottom-up BMP converts holding a row."""
import os
import struct
import subprocess

import numpy as np
import pytest

import readers
import tga_file
from inputs import pattern
from peak_memory import measure, sanitized

W, H = 37, 23
BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS, BI_ALPHABITFIELDS = 0, 1, 2, 3, 6


def info_header(size, width, height, depth, compression=BI_RGB, colours=0, masks=(0, 0, 0, 0)):
    """An info header of `size` bytes: OS/2 1.x's 12 (16-bit sizes), or the
    later layout cut to its size (OS/2 2.x's 16 to 64, Windows' 40 to 124),
    the masks from byte 40."""
    if size == 12:
        return struct.pack("<IHHHH", 12, width, height, 1, depth)
    full = struct.pack("<IiiHHIIiiII", size, width, height, 1, depth, compression, 0, 2835, 2835, colours, 0)
    full += struct.pack("<IIII", *masks) + b"BGRs" + b"\0" * 64
    return full[:size]


def bmp_file(info, data, table=b"", after_info=b""):
    """File header, info header, what follows it (masks), colour table, then
    the pixels where bfOffBits says."""
    offset = 14 + len(info) + len(after_info) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + after_info + table + data


def stored_rows(rows, top_down=False):
    """Rows of bytes, each padded to 4 bytes, bottom row first unless top-down."""
    padded = [row + b"\0" * (-len(row) % 4) for row in rows]
    return b"".join(padded if top_down else padded[::-1])


def packed(indices, bits):
    """A row of indices packed from each byte's high bits."""
    out = bytearray((len(indices) * bits + 7) // 8)
    for x, index in enumerate(indices):
        out[x * bits // 8] |= int(index) << (8 - bits - x * bits % 8)
    return bytes(out)


def colour_table(colours, entry=4):
    return b"".join(bytes([b, g, r, 0][:entry]) for r, g, b in colours)


def convert(save_tool, tmp_path, data, *options):
    source = tmp_path / "in.bmp"
    source.write_bytes(data)
    output = tmp_path / "out.tga"
    result = save_tool(*options, source, output)
    assert result.returncode == 0, result.stderr
    return tga_file.parse(output), readers.pillow(output)


def opaque(rgb):
    return np.dstack([rgb, np.full(rgb.shape[:2], 255, np.uint8)])


# --- colour tables, every header version


# (info header size, bits an index, colours the table has)
PALETTES = [
    (12, 8, 256), (12, 4, 16), (12, 1, 2),
    (16, 8, 256), (40, 8, 256), (64, 4, 16), (108, 8, 256), (124, 2, 4),
    (40, 8, 100), (40, 4, 5), (40, 2, 3), (40, 1, 1),  # short tables
]


@pytest.mark.parametrize("top_down", [False, True])
@pytest.mark.parametrize("info_size,bits,colours", PALETTES)
def test_palettes_in_every_header(save_tool, tmp_path, info_size, bits, colours, top_down):
    if top_down and info_size == 12:
        pytest.skip("OS/2 1.x's sizes are unsigned")
    indices = pattern(W, H, 1, 3)[..., 0] % (1 << bits)
    table = pattern(colours, 1, 3, 9)[0]
    entry = 3 if info_size == 12 else 4
    declared = 0 if colours == 1 << bits else colours
    info = info_header(info_size, W, -H if top_down else H, bits, colours=declared)
    data = bmp_file(info, stored_rows([packed(row, bits) for row in indices], top_down), colour_table(table, entry))
    tga, written = convert(save_tool, tmp_path, data)
    full = np.zeros((256, 3), np.uint8)  # past the file's table: black
    full[:colours] = table
    assert tga.depth == 24
    np.testing.assert_array_equal(written, opaque(full[indices]))


def test_colour_table_short_of_its_room_before_the_pixels(save_tool, tmp_path):
    """OS/2 1.x's table holds what fits before the pixels; a gap after it
    is skipped."""
    indices = pattern(W, H, 1, 3)[..., 0] % 4
    table = pattern(4, 1, 3, 9)[0]
    info = info_header(12, W, H, 8)
    rows = stored_rows([bytes(row.tolist()) for row in indices])
    tga, written = convert(save_tool, tmp_path, bmp_file(info, rows, colour_table(table, 3)))
    np.testing.assert_array_equal(written, opaque(table[indices]))
    gapped = bytearray(bmp_file(info_header(40, W, H, 8, colours=4), b"\x55" * 10 + rows, colour_table(table)))
    struct.pack_into("<I", gapped, 10, 14 + 40 + 16 + 10)
    tga, written = convert(save_tool, tmp_path, bytes(gapped))
    np.testing.assert_array_equal(written, opaque(table[indices]))


# --- channel masks


def mask_set(widths):
    """Masks of the given widths, red from the high bits down, alpha (when
    given) above them."""
    masks, at = [], sum(widths)
    for width in widths:
        at -= width
        masks.append(((1 << width) - 1) << at)
    red, green, blue = masks[-3:] if len(widths) == 4 else masks
    alpha = masks[0] if len(widths) == 4 else 0
    return red, green, blue, alpha


def scaled(pixels, mask):
    if mask == 0:
        return np.zeros(pixels.shape, np.uint8)
    shift = (mask & -mask).bit_length() - 1
    most = mask >> shift
    return (((pixels & mask) >> shift).astype(np.uint64) * 255 // most).astype(np.uint8)


# (bits a pixel, alpha then red, green and blue widths), every width 1 to 10.
MASKS = [
    (16, (1, 1, 1, 1)), (16, (2, 2, 2, 2)), (16, (3, 3, 3, 3)), (16, (4, 4, 4, 4)), (16, (1, 5, 5, 5)),
    (16, (5, 6, 5)), (16, (2, 3, 1)), (32, (6, 6, 6, 6)), (32, (7, 7, 7, 7)), (32, (8, 8, 8, 8)),
    (32, (5, 9, 9, 9)), (32, (2, 10, 10, 10)), (32, (10, 10, 10)),
]
# How the masks are given: in a V4 or V5 header, after a 40-byte header (as
# BI_BITFIELDS, or BI_ALPHABITFIELDS with alpha), or in a 56-byte header.
PLACES = ["v4", "v5", "after-40", "in-56"]


def bitfield_file(depth, masks, place, pixels, top_down=False, table=b""):
    rows = stored_rows([row.astype("<u2" if depth == 16 else "<u4").tobytes() for row in pixels], top_down)
    height = -pixels.shape[0] if top_down else pixels.shape[0]
    colours = len(table) // 4
    if place == "after-40":
        compression = BI_ALPHABITFIELDS if masks[3] else BI_BITFIELDS
        info = info_header(40, pixels.shape[1], height, depth, compression, colours)
        after = struct.pack("<IIII" if masks[3] else "<III", *(masks if masks[3] else masks[:3]))
        return bmp_file(info, rows, table, after)
    size = {"v4": 108, "v5": 124, "in-56": 56}[place]
    return bmp_file(info_header(size, pixels.shape[1], height, depth, BI_BITFIELDS, colours, masks), rows, table)


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("depth,widths", MASKS, ids=lambda v: "-".join(map(str, v)) if isinstance(v, tuple) else str(v))
def test_channel_masks_of_every_width_are_scaled(save_tool, tmp_path, depth, widths, place):
    masks = mask_set(widths)
    pixels = np.random.default_rng(sum(widths)).integers(0, 1 << depth, (H, W), dtype=np.uint64)
    tga, written = convert(save_tool, tmp_path, bitfield_file(depth, masks, place, pixels))
    alpha = scaled(pixels, masks[3]) if masks[3] else np.full((H, W), 255, np.uint8)
    assert tga.depth == (32 if masks[3] else 24)
    np.testing.assert_array_equal(written, np.dstack([scaled(pixels, m) for m in masks[:3]] + [alpha]))


@pytest.mark.parametrize("top_down", [False, True])
def test_masks_and_then_a_colour_table(save_tool, tmp_path, top_down):
    """A 16-bit file with masks after a 40-byte header, then a colour table
    that the pixels do not use."""
    masks = (0xf800, 0x07e0, 0x001f, 0)
    pixels = np.random.default_rng(3).integers(0, 1 << 16, (H, W), dtype=np.uint64)
    table = colour_table(pattern(256, 1, 3, 9)[0])
    tga, written = convert(save_tool, tmp_path, bitfield_file(16, masks, "after-40", pixels, top_down, table))
    np.testing.assert_array_equal(written, opaque(np.dstack([scaled(pixels, m) for m in masks[:3]])))


def test_16_and_32_bit_bi_rgb(save_tool, tmp_path):
    """16 bits: 5-5-5; 32 bits: BGR and a reserved byte, not alpha."""
    pixels = np.random.default_rng(4).integers(0, 1 << 16, (H, W), dtype=np.uint64)
    rows = stored_rows([row.astype("<u2").tobytes() for row in pixels])
    tga, written = convert(save_tool, tmp_path, bmp_file(info_header(124, W, H, 16), rows))
    masks = (0x7c00, 0x03e0, 0x001f)
    np.testing.assert_array_equal(written, opaque(np.dstack([scaled(pixels, m) for m in masks])))
    rgba = pattern(W, H, 4, 7)
    rows = stored_rows([row[:, [2, 1, 0, 3]].tobytes() for row in rgba])
    tga, written = convert(save_tool, tmp_path, bmp_file(info_header(40, W, H, 32), rows))
    assert tga.depth == 24
    np.testing.assert_array_equal(written, opaque(rgba[..., :3]))
    np.testing.assert_array_equal(readers.openimageio(str(tmp_path / "in.bmp"))[..., :3], rgba[..., :3])


@pytest.mark.parametrize("info_size", [12, 40, 108])
@pytest.mark.parametrize("top_down", [False, True])
def test_24_bit_both_row_orders(save_tool, tmp_path, info_size, top_down):
    if top_down and info_size == 12:
        pytest.skip("OS/2 1.x's sizes are unsigned")
    rgb = pattern(W, H, 3, 5)
    rows = stored_rows([row[:, ::-1].tobytes() for row in rgb], top_down)
    data = bmp_file(info_header(info_size, W, -H if top_down else H, 24), rows)
    tga, written = convert(save_tool, tmp_path, data[:-1])  # the last row's padding may be missing
    np.testing.assert_array_equal(written, opaque(rgb))
    (tmp_path / "whole.bmp").write_bytes(data)
    np.testing.assert_array_equal(readers.imagemagick(str(tmp_path / "whole.bmp"))[..., :3], rgb)


# --- RLE


def rle_ops(width, four):
    """A script of RLE operations, bottom file row first: runs, absolute
    runs (odd and even lengths, for the padding), a delta within a row, a
    delta across rows, an end of line, the end of the bitmap."""
    a = [(x * 7 + 3) % 16 for x in range(width)]
    return [
        ("run", 5, (1, 2)), ("absolute", a[:width - 5]), ("eol",),
        ("absolute", a[:5]), ("delta", 4, 0), ("run", width - 9, (3, 4)), ("eol",),
        ("run", 2, (5, 6)), ("delta", 3, 2), ("run", width - 5, (7, 8)), ("eol",),
        ("absolute", a[3:3 + width]), ("eol",),
        ("run", 4, (9, 10)), ("eob",),
    ]


def rle_expected(ops, width, height):
    """The indices and the holes (transparent) the script leaves, by the
    format's rules, top row first."""
    indices = np.zeros((height, width), np.uint8)
    written = np.zeros((height, width), bool)
    x = y = 0
    for op in ops:
        if op[0] in ("run", "absolute"):
            values = [op[2][i % 2] for i in range(op[1])] if op[0] == "run" else op[1]
            for value in values:
                indices[y, x], written[y, x] = value, True
                x += 1
        elif op[0] == "delta":
            x, y = x + op[1], y + op[2]
        elif op[0] == "eol":
            x, y = 0, y + 1
    return indices[::-1], written[::-1]


def rle_bytes(ops, four):
    out = b""
    for op in ops:
        if op[0] == "run":
            out += bytes([op[1], op[2][0] << 4 | op[2][1] if four else op[2][0]])
        elif op[0] == "absolute":
            values = op[1]
            body = packed(values, 4) if four else bytes(values)
            out += bytes([0, len(values)]) + body + b"\0" * (len(body) % 2)
        elif op[0] == "delta":
            out += bytes([0, 2, op[1], op[2]])
        else:
            out += bytes([0, 0 if op[0] == "eol" else 1])
    return out


@pytest.mark.parametrize("four", [False, True], ids=["rle8", "rle4"])
def test_rle_runs_deltas_and_holes(save_tool, tmp_path, four):
    width, height = 13, 7
    ops = rle_ops(width, four)
    if not four:  # RLE8 runs repeat one index
        ops = [(op[0], op[1], (op[2][0], op[2][0])) if op[0] == "run" else op for op in ops]
    indices, written = rle_expected(ops, width, height)
    table = pattern(16, 1, 3, 9)[0]
    depth, compression = (4, BI_RLE4) if four else (8, BI_RLE8)
    info = info_header(40, width, height, depth, compression, 16)
    tga, pixels = convert(save_tool, tmp_path, bmp_file(info, rle_bytes(ops, four), colour_table(table)))
    expected = opaque(table[indices])
    expected[~written] = 0
    assert tga.depth == 32
    np.testing.assert_array_equal(pixels, expected)


def rle8(indices, skip_first=0):
    """RLE8 rows, bottom first, each pixel a run of one; the first stored
    row's first `skip_first` pixels skipped by a delta."""
    out = b""
    for y, row in enumerate(indices[::-1]):
        start = skip_first if y == 0 else 0
        if start:
            out += bytes([0, 2, start, 0])
        for index in row[start:]:
            out += bytes([1, int(index)])
        out += b"\0\0"
    return out + b"\0\1"


@pytest.mark.parametrize("holes", [0, 5])
def test_rle_has_alpha_only_for_its_holes(save_tool, tmp_path, holes):
    indices = (pattern(W, H, 1, 3)[..., 0] % 16).astype(np.uint8)
    table = pattern(16, 1, 3, 9)[0]
    source = bmp_file(info_header(40, W, H, 8, BI_RLE8, 16), rle8(indices, holes), colour_table(table))
    tga, written = convert(save_tool, tmp_path, source)
    expected = opaque(table[indices])
    expected[H - 1, :holes] = 0  # the bottom row's first pixels, transparent
    assert tga.depth == (32 if holes else 24)
    np.testing.assert_array_equal(written, expected)
    if not holes:
        np.testing.assert_array_equal(readers.imagemagick(str(tmp_path / "in.bmp")), expected)


# --- refusals and memory


@pytest.mark.parametrize("cut", [60, 99])
def test_refuses_a_truncated_bmp_top_down_or_not(save_tool, tmp_path, cut):
    rgb = pattern(W, H, 3, 5)
    for top_down in (False, True):
        data = bmp_file(info_header(40, W, -H if top_down else H, 24),
                        stored_rows([row[:, ::-1].tobytes() for row in rgb], top_down))
        source = tmp_path / "in.bmp"
        source.write_bytes(data[:len(data) * cut // 100])
        output = tmp_path / "out.tga"
        result = save_tool(source, output)
        assert result.returncode == 1 and "truncated" in result.stderr, result.stderr
        assert not output.exists()
    indices = (pattern(W, H, 1, 3)[..., 0] % 16).astype(np.uint8)
    data = bmp_file(info_header(40, W, H, 8, BI_RLE8, 16), rle8(indices), colour_table(pattern(16, 1, 3, 9)[0]))
    source.write_bytes(data[:len(data) * cut // 100])
    result = save_tool(source, output)
    assert result.returncode == 1 and "truncated" in result.stderr, result.stderr


@pytest.mark.parametrize("name,data,phrase", [
    ("pixels-past-the-end", bmp_file(info_header(40, 4, 4, 24), b"")[:10] + struct.pack("<I", 0x7ffffff0)
     + bmp_file(info_header(40, 4, 4, 24), b"\0" * 48)[14:], "not a valid BMP file"),
    ("unknown-header", bmp_file(info_header(40, 4, 4, 24)[:4].replace(b"(", b"*") + info_header(40, 4, 4, 24)[4:],
                                b"\0" * 48), "not a valid BMP file"),
    ("depth-7", bmp_file(info_header(40, 4, 4, 7), b"\0" * 64), "7 bits a pixel"),
    ("jpeg-inside", bmp_file(info_header(40, 4, 4, 24, 4), b"\xff\xd8"), "JPEG compression"),
    ("rle8-at-4-bits", bmp_file(info_header(40, 4, 4, 4, BI_RLE8), b"\0\1"), "not a valid BMP file"),
    ("mask-not-one-run", bmp_file(info_header(40, 4, 4, 16, BI_BITFIELDS), b"\0" * 32,
                                  after_info=struct.pack("<III", 0xf0f0, 0x0f00, 0x000f)), "channel mask"),
    ("os2-huffman", bmp_file(info_header(64, 4, 4, 1, 3), b"\0" * 16), "Huffman 1D"),
])
def test_refuses_what_it_cannot_read(save_tool, tmp_path, name, data, phrase):
    source = tmp_path / "in.bmp"
    source.write_bytes(data)
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 1 and phrase in result.stderr, result.stderr
    assert not output.exists()
    if name == "pixels-past-the-end":
        piped = subprocess.run([os.environ["TGAWR_SAVE"], "--module", os.environ["TGAWR_MODULE"], "-", output],
                               input=data, capture_output=True)
        assert piped.returncode == 1 and phrase.encode() in piped.stderr, piped.stderr


def test_a_large_bottom_up_bmp_converts_holding_a_row(tmp_path):
    width, height = 4000, 3000
    grain = np.random.default_rng(5).integers(0, 256, (height, width, 3), dtype=np.uint8)
    source = tmp_path / "large.bmp"
    source.write_bytes(bmp_file(info_header(40, width, height, 24), stored_rows([row.tobytes() for row in grain])))
    output = tmp_path / "out.tga"
    status, stderr, peak = measure("--quiet", source, output)
    assert status == 0, stderr
    assert os.path.getsize(output) > width * height * 3
    # AddressSanitizer's memory comes on top.
    assert peak < (200 if sanitized() else 20), f"{peak:.0f} MiB"
    written = tga_file.parse(output)
    assert written.width == width and written.height == height
