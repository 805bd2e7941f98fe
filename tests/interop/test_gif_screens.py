"""GIF's first frame on its logical screen: clipped to the screen where it
lies partly outside it; a file without any colour table given the table
decoders give it (black, white, then greys)."""
import io
import struct

import numpy as np
import pytest
from PIL import Image

import readers
from inputs import pattern


def gif_parts(indices, colours):
    """Pillow's GIF of the indices, cut at its image descriptor: the header
    and screen (global table included), and the rest."""
    image = Image.fromarray(indices, "P")
    image.putpalette(colours.tobytes())
    out = io.BytesIO()
    image.save(out, "GIF", optimize=False)
    data = out.getvalue()
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    while data[at] == 0x21:  # extensions, each a run of sub-blocks
        at += 2
        while data[at]:
            at += 1 + data[at]
        at += 1
    assert data[at] == 0x2c and not data[at + 9] & 0x80  # an image descriptor, no local table
    return data[:at], data[at:]


def test_a_frame_partly_outside_the_screen_is_clipped(save_tool, tmp_path):
    colours = pattern(256, 1, 3, 4)[0]
    indices = (pattern(20, 12, 1, 3)[..., 0]).astype(np.uint8)
    head, rest = gif_parts(indices, colours)
    head = bytearray(head)
    struct.pack_into("<HH", head, 6, 16, 10)  # a screen smaller than the frame
    rest = bytearray(rest)
    struct.pack_into("<HH", rest, 1, 3, 2)  # the frame at 3, 2
    source = tmp_path / "in.gif"
    source.write_bytes(bytes(head + rest))
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 0, result.stderr
    expected = np.zeros((10, 16, 4), np.uint8)
    expected[2:, 3:, :3] = colours[indices[:8, :13]]
    expected[2:, 3:, 3] = 255
    np.testing.assert_array_equal(readers.pillow(output), expected)


def test_a_frame_covering_the_screen_and_more_stays_colour_mapped(save_tool, tmp_path):
    colours = pattern(256, 1, 3, 4)[0]
    indices = (pattern(20, 12, 1, 3)[..., 0]).astype(np.uint8)
    head, rest = gif_parts(indices, colours)
    head = bytearray(head)
    struct.pack_into("<HH", head, 6, 15, 9)
    source = tmp_path / "in.gif"
    source.write_bytes(bytes(head) + rest)
    output = tmp_path / "out.tga"
    result = save_tool("-v", source, output)
    assert result.returncode == 0, result.stderr
    assert "colour-mapped" in result.stdout, result.stdout
    np.testing.assert_array_equal(readers.pillow(output)[..., :3], colours[indices[:9, :15]])


def test_a_gif_without_a_colour_table_gets_the_default_one(save_tool, tmp_path):
    indices = (pattern(16, 8, 1, 3)[..., 0] % 6).astype(np.uint8)
    head, rest = gif_parts(indices, pattern(256, 1, 3, 4)[0])
    flags = head[10]
    table = 3 << ((flags & 7) + 1) if flags & 0x80 else 0
    source = tmp_path / "in.gif"
    source.write_bytes(head[:10] + bytes([flags & 0x70]) + head[11:13] + head[13 + table:] + rest)
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 0, result.stderr
    default = np.array([[0] * 3, [255] * 3] + [[i] * 3 for i in range(2, 256)], np.uint8)
    np.testing.assert_array_equal(readers.pillow(output)[..., :3], default[indices])
