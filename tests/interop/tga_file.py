"""A small reader of the Targa 2.0 fields that the tests check, written from
the format's layout: header, extension area, postage stamp and footer."""
import struct
from dataclasses import dataclass
from typing import Optional

import numpy as np

SIGNATURE = b"TRUEVISION-XFILE.\x00"


@dataclass
class TgaFile:
    image_type: int
    colour_map_type: int
    colour_map_length: int
    colour_map_entry_bits: int
    width: int
    height: int
    depth: int
    descriptor: int
    extension_offset: int
    developer_offset: int
    gamma: Optional[tuple]          # (numerator, denominator), or None without extension
    stamp_offset: int
    attributes_type: Optional[int]
    stamp: Optional[tuple]          # (width, height, raw bytes)
    data: bytes


def parse(path):
    data = open(path, "rb").read()
    (id_length, cmap_type, image_type, _first, cmap_length, cmap_bits,
     _x, _y, width, height, depth, descriptor) = struct.unpack_from("<BBBHHBHHHHBB", data, 0)
    assert id_length == 0
    assert data[-18:] == SIGNATURE, "no TGA 2.0 footer"
    extension_offset, developer_offset = struct.unpack_from("<II", data, len(data) - 26)
    gamma = None
    stamp_offset = 0
    attributes = None
    stamp = None
    if extension_offset:
        (size,) = struct.unpack_from("<H", data, extension_offset)
        assert size == 495
        assert extension_offset + 495 == len(data) - 26
        gamma = struct.unpack_from("<HH", data, extension_offset + 478)
        (stamp_offset,) = struct.unpack_from("<I", data, extension_offset + 486)
        attributes = data[extension_offset + 494]
        if stamp_offset:
            stamp_width, stamp_height = data[stamp_offset], data[stamp_offset + 1]
            pixel = max(depth // 8, 1)
            stamp_bytes = stamp_width * stamp_height * pixel
            stamp = (stamp_width, stamp_height, data[stamp_offset + 2:stamp_offset + 2 + stamp_bytes])
            assert stamp_offset + 2 + stamp_bytes == extension_offset
    return TgaFile(image_type, cmap_type, cmap_length, cmap_bits, width, height, depth, descriptor,
                   extension_offset, developer_offset, gamma, stamp_offset, attributes, stamp, data)


def stamp_rgba(tga):
    """The postage stamp as red, green, blue, alpha, resolved through the colour map."""
    width, height, raw = tga.stamp
    return pixels_rgba(tga, raw, width, height)


def pixels_rgba(tga, raw, width, height):
    pixels = np.frombuffer(raw, dtype=np.uint8)
    out = np.full((height, width, 4), 255, dtype=np.uint8)
    if tga.image_type == 3:
        grey = pixels.reshape(height, width)
        out[..., 0] = out[..., 1] = out[..., 2] = grey
    elif tga.image_type == 1:
        table = np.frombuffer(tga.data[18:18 + 768], dtype=np.uint8).reshape(256, 3)
        indices = pixels.reshape(height, width)
        out[..., 0] = table[indices, 2]
        out[..., 1] = table[indices, 1]
        out[..., 2] = table[indices, 0]
    else:
        size = tga.depth // 8
        bgr = pixels.reshape(height, width, size)
        out[..., 0] = bgr[..., 2]
        out[..., 1] = bgr[..., 1]
        out[..., 2] = bgr[..., 0]
        if size == 4:
            out[..., 3] = bgr[..., 3]
    return out
