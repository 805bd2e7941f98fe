"""Small files that claim a 16384 x 16384 image, which decoders hold whole or
composite on a screen: memory follows the data they hold, not the size they
claim, so each is refused, or converted, in little memory."""
import io
import struct
import zlib

import numpy as np
import pytest
from PIL import Image

from inputs import pattern
from peak_memory import measure, sanitized
from test_bad_inputs import png_chunk

SIDE = 16384
CEILING_MIB = 100


def ceiling_mib():
    """The ceiling, plus under AddressSanitizer the shadow byte it writes for
    every 8 allocated (up to two pictures of the claimed size, ours and the
    library's), which no data fills."""
    return CEILING_MIB + (2 * SIDE * SIDE * 4 / 8 / 2**20 if sanitized() else 0)


def interlaced_png():
    """An interlaced PNG whose image data ends long before its first pass."""
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 2, 0, 0, 1))
            + png_chunk(b"IDAT", zlib.compress(b"\0" * 40)) + png_chunk(b"IEND", b""))


def webp_claiming(lossless):
    """A small WebP picture whose bitstream header is made to claim the large
    size (lossy pictures reach 16383 a side): its data ends early."""
    out = io.BytesIO()
    Image.fromarray(pattern(8, 8, 3, 1), "RGB").save(out, "WEBP", lossless=lossless, quality=50)
    data = bytearray(out.getvalue())
    if lossless:
        at = data.index(b"VP8L") + 9  # after the chunk header and the signature byte
        bits = struct.unpack_from("<I", data, at)[0] & ~((1 << 28) - 1)
        struct.pack_into("<I", data, at, bits | (SIDE - 1) | (SIDE - 1) << 14)
    else:
        at = data.index(b"VP8 ") + 14  # after the frame tag and start code
        struct.pack_into("<HH", data, at, SIDE - 1, SIDE - 1)
    return bytes(data)


def gif_with_a_small_frame():
    """A valid GIF: a 16384 x 16384 screen holding a 1 x 1 frame at (5, 7)."""
    return (b"GIF89a" + struct.pack("<HHBBB", SIDE, SIDE, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
            + b"," + struct.pack("<HHHHB", 5, 7, 1, 1, 0) + b"\x02\x02\x44\x01\x00;")


BOMBS = {
    "png-interlaced": (interlaced_png, 1),
    "webp-lossy": (lambda: webp_claiming(False), 1),
    "webp-lossless": (lambda: webp_claiming(True), 1),
    "gif-small-frame": (gif_with_a_small_frame, 0),
}


@pytest.mark.parametrize("name", sorted(BOMBS))
def test_a_bomb_costs_what_its_data_fills(tmp_path, name):
    make, status_expected = BOMBS[name]
    source = tmp_path / "bomb.img"
    source.write_bytes(make())
    status, stderr, peak = measure("--verbose", source, "-")
    assert status == status_expected, stderr
    if status_expected:
        assert len(stderr.strip().splitlines()) == 1 and str(source) in stderr, stderr
    assert peak < ceiling_mib(), f"{peak:.0f} MiB"


def test_a_batch_of_bombs_costs_what_their_data_fills(tmp_path):
    # Six at once, two of a kind where there are fewer kinds: running them
    # side by side adds up what they fill, never what they claim.
    names = sorted(BOMBS) + sorted(BOMBS)[:2]
    sources = []
    for number, name in enumerate(names):
        sources.append(tmp_path / f"bomb-{number}.img")
        sources[-1].write_bytes(BOMBS[name][0]())
    out = tmp_path / "out"
    out.mkdir()
    status, stderr, peak = measure("-j", len(sources), "--out-dir", out, *sources)
    assert status == 1, stderr
    assert peak < 6 * ceiling_mib(), f"{peak:.0f} MiB"


def gif_image_descriptor(gif):
    """Where the first image descriptor of a GIF begins."""
    flags = gif[10]
    at = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    while gif[at] == 0x21:  # an extension: its label, then sub-blocks
        at += 2
        while gif[at]:
            at += gif[at] + 1
        at += 1
    assert gif[at] == 0x2C
    return at


@pytest.mark.parametrize("frame", [(0, 0, 3, 2), (5, 7, 1, 1), (29, 9, 11, 6)])
def test_a_gif_screen_around_its_frame_is_clear(save_tool, tmp_path, frame):
    left, top, width, height = frame
    indices = (pattern(width, height, 1, 4)[..., 0] % 4).astype(np.uint8)
    table = pattern(4, 1, 3, 2)[0]
    data = io.BytesIO()
    image = Image.fromarray(indices, "P")
    image.putpalette(table.flatten().tolist())
    image.save(data, "GIF")
    gif = bytearray(data.getvalue())
    # The screen made larger than the frame, the frame moved within it.
    struct.pack_into("<HH", gif, 6, 40, 16)
    at = gif_image_descriptor(gif)
    struct.pack_into("<HH", gif, at + 1, left, top)
    source = tmp_path / "in.gif"
    source.write_bytes(bytes(gif))
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 0, result.stderr
    expected = np.zeros((16, 40, 4), dtype=np.uint8)
    expected[top:top + height, left:left + width, :3] = table[indices]
    expected[top:top + height, left:left + width, 3] = 255
    with Image.open(output) as written:
        np.testing.assert_array_equal(np.asarray(written.convert("RGBA")), expected)
