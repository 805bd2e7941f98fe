"""BMP kinds, written by hand: alpha only where the file has it (the alpha
mask of 16 and 32-bit bitfields, the holes of RLE), none for a 32-bit
BI_RGB file or an RLE file without holes; a large BMP converts holding
about one image."""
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
BI_RGB, BI_RLE8, BI_BITFIELDS = 0, 1, 3


def bmp_bytes(width, height, depth, compression, pixel_rows, masks=None, palette=b"", top_down=False):
    """A BMP of the given rows (each padded to 4 bytes here), bottom row
    first in the file unless top-down. With masks, a 108-byte BITMAPV4
    header holds them (red, green, blue, alpha); else a 40-byte one."""
    if compression != BI_RLE8:
        rows = [row + b"\0" * (-len(row) % 4) for row in pixel_rows]
        data = b"".join(rows if top_down else rows[::-1])
    else:
        data = pixel_rows
    info_size = 108 if masks else 40
    info = struct.pack("<IiiHHIIiiII", info_size, width, -height if top_down else height, 1, depth, compression,
                       len(data), 2835, 2835, len(palette) // 4, 0)
    if masks:
        info += struct.pack("<IIII", *masks) + b"BGRs" + b"\0" * 48
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def replicate(value, bits):
    """A field of `bits` bits as 8, its bits repeated."""
    out, filled = 0, 0
    while filled < 8:
        out = out << bits | value
        filled += bits
    return out >> (filled - 8)


def field(pixels, mask):
    shift = (mask & -mask).bit_length() - 1
    bits = bin(mask).count("1")
    values = (pixels & mask) >> shift
    return np.vectorize(lambda v: replicate(int(v), bits))(values).astype(np.uint8), bits


SIXTEEN_BIT = {
    "argb4444": (0x0f00, 0x00f0, 0x000f, 0xf000),
    "argb1555": (0x7c00, 0x03e0, 0x001f, 0x8000),
    "rgb565": (0xf800, 0x07e0, 0x001f, 0),
}


@pytest.mark.parametrize("top_down", [False, True])
@pytest.mark.parametrize("kind", sorted(SIXTEEN_BIT))
def test_16_bit_bitfields_keep_their_alpha(save_tool, tmp_path, kind, top_down):
    masks = SIXTEEN_BIT[kind]
    pixels = (pattern(W, H, 2, 3).astype(np.uint32) * [1, 256]).sum(axis=-1)
    source = tmp_path / "in.bmp"
    source.write_bytes(bmp_bytes(W, H, 16, BI_BITFIELDS, [row.astype("<u2").tobytes() for row in pixels], masks,
                                 top_down=top_down))
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 0, result.stderr
    planes = [field(pixels, mask)[0] for mask in masks[:3]]
    alpha = field(pixels, masks[3])[0] if masks[3] else np.full((H, W), 255, np.uint8)
    tga = tga_file.parse(output)
    assert tga.depth == (32 if masks[3] else 24)
    written = readers.pillow(output)
    np.testing.assert_array_equal(written, np.dstack(planes + [alpha]))
    # OpenImageIO reads the colour (not the 16-bit alpha); ImageMagick
    # widens the alpha by a shift, without repeating its bits.
    np.testing.assert_array_equal(readers.openimageio(str(source))[..., :3], written[..., :3])
    if masks[3]:
        bits = bin(masks[3]).count("1")
        independent = readers.imagemagick(str(source))[..., 3].astype(int)
        assert np.abs(independent - alpha).max() < 256 >> bits


def test_32_bit_bitfields_keep_their_alpha(save_tool, tmp_path):
    rgba = pattern(W, H, 4, 7)
    rows = [row[:, [2, 1, 0, 3]].tobytes() for row in rgba]
    source = tmp_path / "in.bmp"
    source.write_bytes(bmp_bytes(W, H, 32, BI_BITFIELDS, rows, (0xff0000, 0xff00, 0xff, 0xff000000)))
    output = tmp_path / "out.tga"
    assert save_tool(source, output).returncode == 0
    assert tga_file.parse(output).depth == 32
    np.testing.assert_array_equal(readers.pillow(output), rgba)
    np.testing.assert_array_equal(readers.imagemagick(str(source)), rgba)


def test_32_bit_bi_rgb_has_no_alpha(save_tool, tmp_path):
    rgba = pattern(W, H, 4, 7)  # the fourth byte is reserved: not alpha
    source = tmp_path / "in.bmp"
    source.write_bytes(bmp_bytes(W, H, 32, BI_RGB, [row[:, [2, 1, 0, 3]].tobytes() for row in rgba]))
    output = tmp_path / "out.tga"
    result = save_tool("-v", source, output)
    assert result.returncode == 0, result.stderr
    assert "24-bit" in result.stdout
    assert tga_file.parse(output).depth == 24
    np.testing.assert_array_equal(readers.pillow(output), readers._rgba(rgba[..., :3]))
    np.testing.assert_array_equal(readers.openimageio(str(source))[..., :3], rgba[..., :3])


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
    palette = b"".join(bytes([b, g, r, 0]) for r, g, b in table)
    source = tmp_path / "in.bmp"
    source.write_bytes(bmp_bytes(W, H, 8, BI_RLE8, rle8(indices, holes), palette=palette))
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 0, result.stderr
    expected = readers._rgba(table[indices])
    expected[H - 1, :holes] = 0  # the bottom row's first pixels, transparent
    tga = tga_file.parse(output)
    assert tga.depth == (32 if holes else 24)
    written = readers.pillow(output)
    np.testing.assert_array_equal(written, expected)
    if not holes:
        np.testing.assert_array_equal(readers.imagemagick(str(source)), expected)


@pytest.mark.parametrize("cut", [60, 99])
def test_refuses_a_truncated_bmp_top_down_or_not(save_tool, tmp_path, cut):
    rgb = pattern(W, H, 3, 5)
    for top_down in (False, True):
        data = bmp_bytes(W, H, 24, BI_RGB, [row[:, ::-1].tobytes() for row in rgb], top_down=top_down)
        source = tmp_path / "in.bmp"
        source.write_bytes(data[:len(data) * cut // 100])
        output = tmp_path / "out.tga"
        result = save_tool(source, output)
        assert result.returncode == 1 and "truncated" in result.stderr, result.stderr
        assert not output.exists()


def test_a_large_bmp_converts_holding_one_image(tmp_path):
    width, height = 4000, 3000
    grain = np.random.default_rng(5).integers(0, 256, (height, width, 3), dtype=np.uint8)
    source = tmp_path / "large.bmp"
    source.write_bytes(bmp_bytes(width, height, 24, BI_RGB, [row.tobytes() for row in grain]))
    output = tmp_path / "out.tga"
    status, stderr, peak = measure("--quiet", source, output)
    assert status == 0, stderr
    assert os.path.getsize(output) > width * height * 3
    # The loader's pixbuf is 36 MB; AddressSanitizer's memory comes on top.
    assert peak < (200 if sanitized() else 60), f"{peak:.0f} MiB"


def test_refuses_pixels_past_the_end_before_the_loader_buffers_them(save_tool, tmp_path):
    rgb = pattern(W, H, 3, 5)
    data = bytearray(bmp_bytes(W, H, 24, BI_RGB, [row[:, ::-1].tobytes() for row in rgb]))
    struct.pack_into("<I", data, 10, 0x7ffffff0)  # where the pixels start
    source = tmp_path / "in.bmp"
    source.write_bytes(bytes(data))
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 1 and "not a valid BMP file" in result.stderr, result.stderr
    piped = subprocess.run([os.environ["TGAWR_SAVE"], "--module", os.environ["TGAWR_MODULE"], "-", output],
                           input=bytes(data), capture_output=True)
    assert piped.returncode == 1 and b"not a valid BMP file" in piped.stderr, piped.stderr
    assert not output.exists()
