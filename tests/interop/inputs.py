"""Input images for the round trips, each with the pixels a correct file
must decode to, computed from the input itself and not from the module."""
import struct
import zlib
from dataclasses import dataclass
from fractions import Fraction

import numpy as np
from PIL import Image


@dataclass
class Kind:
    name: str
    tga_type: int        # 1 colour-mapped, 2 true colour, 3 grey
    depth: int
    options: tuple = ()  # for tgawr-save
    attributes: int = 0  # the extension area's attributes type with 4 samples


def pattern(width, height, channels, shift):
    """An asymmetric pattern: every row and column differs, so flips, swaps and
    shifts show."""
    y, x = np.mgrid[0:height, 0:width]
    planes = [(x * 37 + y * 11 + shift) % 256, (x * 5 + y * 53 + 2 * shift) % 256,
              (x * x + y * 3 + 7 * shift) % 256, (x * 17 + y * 29 + 200) % 256]
    return np.stack(planes[:channels], axis=-1).astype(np.uint8)


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_png16(path, samples, colour_type):
    """A 16-bit PNG, which Pillow does not write for colour."""
    height, width = samples.shape[:2]
    rows = samples.reshape(height, -1).astype(">u2")
    raw = b"".join(b"\x00" + row.tobytes() for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, colour_type, 0, 0, 0))
                  + _chunk(b"IDAT", zlib.compress(raw)) + _chunk(b"IEND", b""))


def _rgba_from_rgb(rgb, alpha=None):
    out = np.full(rgb.shape[:2] + (4,), 255, dtype=np.uint8)
    out[..., :3] = rgb
    if alpha is not None:
        out[..., 3] = alpha
    return out


def _palette_image(path, width, height, colours, bits, transparent=False):
    indices = (pattern(width, height, 1, 3)[..., 0] % colours).astype(np.uint8)
    table = pattern(colours, 1, 3, 9)[0]
    image = Image.fromarray(indices, "P")
    image.putpalette(table.flatten().tolist())
    alpha = None
    if transparent:
        alpha = np.array([(i * 71) % 256 for i in range(colours)], dtype=np.uint8)
        image.info["transparency"] = bytes(alpha)
        image.save(path, transparency=bytes(alpha))
    else:
        image.save(path, bits=bits)
    rgba = _rgba_from_rgb(table[indices], None if alpha is None else alpha[indices])
    return rgba


def premultiply(rgba):
    out = rgba.copy()
    alpha = rgba[..., 3].astype(np.uint32)
    out[..., :3] = ((rgba[..., :3].astype(np.uint32) * alpha[..., None] + 127) // 255).astype(np.uint8)
    return out


def make_input(kind, path, width, height):
    """Writes the input for `kind` and answers the pixels the file must hold."""
    name = kind.name
    if name == "grey":
        grey = pattern(width, height, 1, 1)[..., 0]
        Image.fromarray(grey, "L").save(path)
        return _rgba_from_rgb(np.repeat(grey[..., None], 3, axis=-1))
    if name == "grey16":
        grey = pattern(width, height, 1, 1)[..., 0].astype(np.uint16) * 257 + 99
        write_png16(path, grey, 0)
        grey8 = (grey >> 8).astype(np.uint8)
        return _rgba_from_rgb(np.repeat(grey8[..., None], 3, axis=-1))
    if name == "grey-alpha":
        la = pattern(width, height, 2, 4)
        Image.fromarray(la, "LA").save(path)
        return _rgba_from_rgb(np.repeat(la[..., :1], 3, axis=-1), la[..., 1])
    if name == "palette":
        return _palette_image(path, width, height, 200, 8)
    if name == "palette4":
        return _palette_image(path, width, height, 16, 4)
    if name == "palette2":
        return _palette_image(path, width, height, 4, 2)
    if name == "palette1":
        return _palette_image(path, width, height, 2, 1)
    if name == "palette-transparent":
        return _palette_image(path, width, height, 12, 8, transparent=True)
    if name == "rgb":
        rgb = pattern(width, height, 3, 5)
        Image.fromarray(rgb, "RGB").save(path)
        return _rgba_from_rgb(rgb)
    if name == "rgb16":
        rgb = pattern(width, height, 3, 6).astype(np.uint16) * 256 + 0x80
        write_png16(path, rgb, 2)
        return _rgba_from_rgb((rgb >> 8).astype(np.uint8))
    if name.startswith("rgba"):
        rgba = pattern(width, height, 4, 7)
        Image.fromarray(rgba, "RGBA").save(path)
        return premultiply(rgba) if name == "rgba-associated" else rgba
    if name == "grey-from-rgb":
        rgb = pattern(width, height, 3, 8)
        Image.fromarray(rgb, "RGB").save(path)
        weights = rgb.astype(np.uint32) * np.array([299, 587, 114])
        grey = ((weights.sum(axis=-1) + 500) // 1000).astype(np.uint8)
        return _rgba_from_rgb(np.repeat(grey[..., None], 3, axis=-1))
    if name == "rgb-from-palette":
        return _palette_image(path, width, height, 40, 8)
    raise ValueError(name)


KINDS = [
    Kind("grey", 3, 8),
    Kind("grey16", 3, 8),
    Kind("palette", 1, 8),
    Kind("palette4", 1, 8),
    Kind("palette2", 1, 8),
    Kind("palette1", 1, 8),
    Kind("rgb", 2, 24),
    Kind("rgb16", 2, 24),
    Kind("rgba", 2, 32, attributes=3),
    Kind("rgba-associated", 2, 32, ("--alpha", "associated"), attributes=4),
    Kind("rgba-unspecified", 2, 32, ("--alpha", "unspecified"), attributes=3),
    Kind("grey-alpha", 2, 32, attributes=3),
    Kind("palette-transparent", 2, 32, attributes=3),
    Kind("grey-from-rgb", 3, 8, ("--grey",)),
    Kind("rgb-from-palette", 2, 24, ("--rgb",)),
]


def png_palette(path):
    """The colours of a PNG's PLTE chunk, read from the file's bytes."""
    with open(path, "rb") as source:
        data = source.read()
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"PLTE":
            return np.frombuffer(data[at + 8:at + 8 + length], dtype=np.uint8).reshape(-1, 3)
        at += 12 + length
    return None


def stamp_size(width, height, max_side=255):
    if width <= max_side and height <= max_side:
        return width, height
    if width >= height:
        return max_side, max(1, (height * max_side + width // 2) // width)
    return max(1, (width * max_side + height // 2) // height), max_side


def stamp_weights(size, stamp):
    """How much of each source pixel (columns) each stamp pixel (rows) takes,
    as integers: along a side shorter than twice the stamp's, the length of
    their overlap in units of 1/stamp of a source pixel (an exact box
    filter); along a longer one, 1 for the stamp pixel that source pixel i
    falls in (i * stamp // size)."""
    weights = np.zeros((stamp, size), dtype=np.int64)
    if stamp < size < 2 * stamp:
        for j in range(stamp):
            low, high = Fraction(j * size, stamp), Fraction((j + 1) * size, stamp)
            for i in range(int(low), min(size, int(high) + 1)):
                overlap = min(high, i + 1) - max(low, Fraction(i))
                if overlap > 0:
                    assert (overlap * stamp).denominator == 1
                    weights[j, i] = int(overlap * stamp)
    else:
        weights[(np.arange(size) * stamp) // size, np.arange(size)] = 1
    return weights


def expected_stamp(pixels, weighted, palette=None, max_side=255):
    """The stamp a host makes: the image shrunk to fit, aspect kept, each pixel
    the rounded weighted average of the source pixels it covers (see
    stamp_weights), colour weighted by straight alpha; for a palette, the
    first entry nearest that average."""
    height, width = pixels.shape[:2]
    stamp_width, stamp_height = stamp_size(width, height, max_side)
    down = stamp_weights(height, stamp_height)
    across = stamp_weights(width, stamp_width)
    values = pixels.astype(np.int64)

    def total(plane):
        return down @ plane @ across.T

    count = total(np.ones((height, width), dtype=np.int64))
    alpha = total(values[..., 3])

    def average(sums, counts):
        return (sums + counts // 2) // np.maximum(counts, 1)

    out = np.zeros((stamp_height, stamp_width, 4), dtype=np.int64)
    for c in range(3):
        plain = average(total(values[..., c]), count)
        out[..., c] = np.where(alpha > 0, average(total(values[..., c] * values[..., 3]), alpha), plain) \
            if weighted else plain
    out[..., 3] = average(alpha, count)
    if palette is not None:
        distance = ((out[..., None, :3] - palette[None, None, :, :].astype(np.int64)) ** 2).sum(axis=-1)
        out[..., :3] = palette[distance.argmin(axis=-1)]
    return out.astype(np.uint8)
