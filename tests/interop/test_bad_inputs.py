"""Inputs that are damaged, truncated or claim more than they hold: each gets
one line on standard error naming the input, exit status 1, no output file,
and little memory spent; never a crash (this runs under the sanitizer build
too) and never a file of pixels that were not in the input."""
import os
import struct
import zlib

import pytest
from PIL import Image

from inputs import pattern
from peak_memory import measure
from test_formats import make


@pytest.fixture
def save(save_tool):
    def run(*args):
        return save_tool(*args)
    return run


def assert_refused(result, source, output, *phrases):
    assert result.returncode == 1, (result.returncode, result.stderr)
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith(f"tgawr-save: {source}: "), lines[0]
    assert ".tgawr-" not in lines[0]  # never the temporary file's name
    for phrase in phrases:
        assert phrase in lines[0], lines[0]
    assert not output.exists()
    assert not [name for name in os.listdir(output.parent) if name.startswith(".tgawr-")]


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_claiming(width, height, idat=b""):
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(idat)) + png_chunk(b"IEND", b""))


TRUNCATED = ["tiff-rgb", "webp-lossless-alpha", "gif-opaque", "bmp-32-bit", "bmp-rle8", "jpeg-baseline",
             "jpeg-progressive", "ppm-plain", "ppm-16-bit", "pam-rgb-alpha", "png-interlaced"]


@pytest.mark.parametrize("case", TRUNCATED)
def test_refuses_a_truncated_file(save, tmp_path, case):
    source, _, _, _ = make(case, tmp_path)
    data = source.read_bytes()
    source.write_bytes(data[:len(data) * 6 // 10])
    output = tmp_path / "out.tga"
    assert_refused(save(source, output), source, output)


def test_says_a_truncated_png_is_truncated(save, tmp_path):
    source = tmp_path / "in.png"
    Image.fromarray(pattern(200, 100, 3, 1), "RGB").save(source)
    source.write_bytes(source.read_bytes()[:-200])
    output = tmp_path / "out.tga"
    assert_refused(save(source, output), source, output, "truncated")


@pytest.mark.parametrize("name,data,phrase", [
    ("png-bad-crc", png_claiming(4, 4, b"\0" * 52)[:-20] + b"\0\0\0\0" + png_claiming(4, 4)[-12:], "PNG"),
    ("pnm-no-size", b"P6\nhello\n", "PNM"),
    ("pnm-zero-width", b"P5\n0 10\n255\n", "zero"),
    ("pnm-zero-height", b"P5\n10 0\n255\n", "zero"),
    ("gif-no-image", b"GIF89a\x04\x00\x04\x00\x00\x00\x00;", "no image"),
    ("bmp-header-only", b"BM" + b"\0" * 12 + struct.pack("<IiiHH", 40, 4, 4, 1, 24), "BMP"),
    ("tiff-garbage", b"II*\0" + b"\xff" * 60, "TIFF"),
    ("jpeg-garbage", b"\xff\xd8\xff\xe0" + b"\x13" * 100, ""),
    ("empty", b"", "empty"),
])
def test_refuses_a_damaged_file(save, tmp_path, name, data, phrase):
    source = tmp_path / "in.img"
    source.write_bytes(data)
    output = tmp_path / "out.tga"
    assert_refused(save(source, output), source, output, phrase)


# Small files whose headers claim huge images: streaming formats fail at the
# first row they lack, formats decoded whole are refused before allocating.
BOMBS = {
    "png-60000-square": (png_claiming(60000, 60000), ()),
    "ppm-60000-square": (b"P6\n60000 60000\n255\n" + b"\x10" * 1000, ()),
    "gif-65535-square": (b"GIF89a\xff\xff\xff\xff\x00\x00\x00" + b",\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x4c\x01\0;",
                         ()),
    "bmp-60000-square": (b"BM" + b"\0" * 12 + struct.pack("<IiiHHI", 40, 60000, 60000, 1, 24, 0) + b"\0" * 100, ()),
    "webp-over-the-limit": (None, ("--max-pixels", "1000")),
    "tiff-tiled-60000-square": (None, ()),
}


@pytest.mark.parametrize("name", sorted(BOMBS))
def test_refuses_a_size_bomb_with_little_memory(tmp_path, name):
    data, options = BOMBS[name]
    source = tmp_path / "in.img"
    if name == "webp-over-the-limit":
        Image.fromarray(pattern(64, 64, 3, 1), "RGB").save(source, "WEBP", lossless=True)
    elif name.startswith("tiff"):
        # A tiled header claiming 60000 x 60000, with no tile data.
        entries = [(256, 4, 1, 60000), (257, 4, 1, 60000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                   (277, 3, 1, 1), (322, 4, 1, 256), (323, 4, 1, 256), (324, 4, 1, 0), (325, 4, 1, 65536)]
        ifd = struct.pack("<H", len(entries)) + b"".join(
            struct.pack("<HHII", tag, kind, count, value) if kind == 4 else
            struct.pack("<HHIHH", tag, kind, count, value, 0) for tag, kind, count, value in entries)
        source.write_bytes(b"II*\0" + struct.pack("<I", 8) + ifd + b"\0\0\0\0")
    else:
        source.write_bytes(data)
    output = tmp_path / "out.tga"
    status, stderr, peak = measure(*options, source, output)
    assert status == 1, stderr
    assert len(stderr.strip().splitlines()) == 1 and str(source) in stderr, stderr
    assert peak < 200, f"{peak:.0f} MiB"
    assert not output.exists()


def test_refuses_a_stamp_past_4_gib_up_front(save, tmp_path):
    source = tmp_path / "big.ppm"
    source.write_bytes(b"P6\n65535 21846\n255\n")
    output = tmp_path / "out.tga"
    result = save("--stamp", source, output)
    assert result.returncode == 1
    assert "larger than 4 GiB" in result.stderr and str(output) in result.stderr
    assert not output.exists()


def test_refuses_a_directory(save, tmp_path):
    folder = tmp_path / "photos"
    folder.mkdir()
    output = tmp_path / "out.tga"
    assert_refused(save(folder, output), folder, output, "is a directory")


def test_converts_a_png_with_thousands_of_text_chunks(save, tmp_path):
    source = tmp_path / "in.png"
    Image.fromarray(pattern(8, 4, 3, 1), "RGB").save(source)
    data = source.read_bytes()
    texts = b"".join(png_chunk(b"tEXt", b"Comment\0note %d" % i) for i in range(5000))
    source.write_bytes(data[:33] + texts + data[33:])
    result = save(source, tmp_path / "out.tga")
    assert result.returncode == 0, result.stderr


def test_a_truncated_file_in_a_batch_gets_no_pixels_of_another(save, tmp_path):
    good = tmp_path / "a.ppm"
    good.write_bytes(b"P6\n2 2\n255\n" + bytes(range(12)))
    short = tmp_path / "b.ppm"
    short.write_bytes(b"P6\n2 2\n255\n" + bytes(range(6)))
    out = tmp_path / "out"
    out.mkdir()
    result = save("--out-dir", out, good, short)
    assert result.returncode == 1
    assert "b.ppm" in result.stderr and "truncated" in result.stderr
    assert sorted(os.listdir(out)) == ["a.tga"]
