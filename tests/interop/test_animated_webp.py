"""An animated WebP converts as its first frame on its canvas, as Pillow (through
libwebpdemux's decoder) shows it: the canvas clear outside the frame."""
import io
import struct

import numpy as np
import pytest
from PIL import Image

import tga_file
from inputs import pattern
from test_formats import pillow_rgba

VP8X_ANIMATION = 0x02
VP8X_ALPHA = 0x10


def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def u24(value):
    return struct.pack("<I", value)[:3]


def lossless_bitstream(pixels):
    """The VP8L chunk of a lossless still WebP of these pixels."""
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, "WEBP", lossless=True, exact=True)
    data = out.getvalue()
    at = data.index(b"VP8L")
    size = struct.unpack_from("<I", data, at + 4)[0]
    return data[at:at + 8 + size + size % 2]


def animation(canvas, frames):
    """An animated WebP of `frames`, each (left, top, pixels), left and top
    even, on a canvas of (width, height) with alpha."""
    width, height = canvas
    chunks = riff_chunk(b"VP8X", bytes([VP8X_ANIMATION | VP8X_ALPHA, 0, 0, 0]) + u24(width - 1) + u24(height - 1))
    chunks += riff_chunk(b"ANIM", b"\x10\x20\x30\xff" + struct.pack("<H", 0))
    for left, top, pixels in frames:
        rows, columns = pixels.shape[:2]
        header = u24(left // 2) + u24(top // 2) + u24(columns - 1) + u24(rows - 1) + u24(100) + b"\x02"
        chunks += riff_chunk(b"ANMF", header + lossless_bitstream(pixels))
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WEBP" + chunks


def rgba_pattern(width, height, shift):
    pixels = pattern(width, height, 4, shift)
    pixels[0, 0, 3] = 0  # one clear pixel, its colour kept
    return pixels


CASES = {
    "first-frame-covers": ((24, 16), [(0, 0, rgba_pattern(24, 16, 1)), (4, 2, rgba_pattern(8, 6, 2))]),
    "first-frame-inside": ((30, 20), [(6, 4, rgba_pattern(10, 8, 3)), (0, 0, rgba_pattern(30, 20, 4))]),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_converts_the_first_frame_on_its_canvas(save_tool, tmp_path, case):
    canvas, frames = CASES[case]
    source = tmp_path / "in.webp"
    source.write_bytes(animation(canvas, frames))
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 0, result.stderr
    left, top, pixels = frames[0]
    expected = np.zeros((canvas[1], canvas[0], 4), dtype=np.uint8)
    expected[top:top + pixels.shape[0], left:left + pixels.shape[1]] = pixels
    written = pillow_rgba(output)
    assert tga_file.parse(output).image_type == 2
    np.testing.assert_array_equal(written, expected)
    with Image.open(source) as independent:
        assert independent.n_frames == len(frames)
        shown = np.asarray(independent.convert("RGBA"))
    # Pillow's decoder clears the colour under alpha 0.
    visible = expected[..., 3] > 0
    np.testing.assert_array_equal(written[visible], shown[visible])
    assert not shown[~visible, 3].any()


def test_an_animation_made_by_pillow(save_tool, tmp_path):
    source = tmp_path / "in.webp"
    images = [Image.fromarray(pattern(20, 12, 3, shift), "RGB") for shift in (1, 2, 3)]
    images[0].save(source, save_all=True, append_images=images[1:], lossless=True, duration=50)
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 0, result.stderr
    with Image.open(source) as independent:
        assert independent.n_frames == 3
        np.testing.assert_array_equal(pillow_rgba(output), np.asarray(independent.convert("RGBA")))
