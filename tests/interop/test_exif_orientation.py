"""The EXIF orientation that the JPEG, PNG and WebP decoders report (in the
verbose description under --no-orient, where it is not 1), compared with what
Pillow reads from the same file; the rows stay as stored, and a missing or
damaged EXIF block means orientation 1, never a refusal."""
import re
import struct

import numpy as np
import pytest
from PIL import Image

from inputs import pattern
from test_formats import pillow_rgba

# Pillow warns as it reads the damaged blocks made here.
pytestmark = pytest.mark.filterwarnings("ignore:Corrupt EXIF data")

ORIENTATION_TAG = 0x0112
FORMATS = {"jpeg": {"quality": 95}, "png": {}, "webp": {"lossless": True}}


def exif_with_orientation(value):
    exif = Image.Exif()
    exif[ORIENTATION_TAG] = value
    return exif.tobytes()


def tiff_header(order=b"MM", ifd_offset=8):
    return order + (b"\0*" if order == b"MM" else b"*\0") + struct.pack(">I" if order == b"MM" else "<I", ifd_offset)


DAMAGED = {
    "not-tiff": b"Exif\0\0" + b"garbage, not a TIFF structure",
    "directory-past-the-end": b"Exif\0\0" + tiff_header(ifd_offset=0xfff0) + bytes(8),
    "entry-cut-short": b"Exif\0\0" + tiff_header() + b"\0\x01\x01\x12\0\x03",
    "value-out-of-range": exif_with_orientation(9),
    "value-not-an-integer": b"Exif\0\0" + tiff_header(b"II") + struct.pack("<HHHII", 1, ORIENTATION_TAG, 11, 1, 6),
}


def exif_typed(field_type, value, order=b"II"):
    """An EXIF block whose orientation is one value of the given TIFF type,
    in the entry's four bytes."""
    sign = "<" if order == b"II" else ">"
    formats = {1: "B3x", 3: "H2x", 4: "I", 6: "b3x", 8: "h2x", 9: "i"}
    return (b"Exif\0\0" + tiff_header(order) + struct.pack(sign + "HHHI", 1, ORIENTATION_TAG, field_type, 1)
            + struct.pack(sign + formats[field_type], value) + b"\0\0\0\0")


@pytest.mark.parametrize("order", [b"II", b"MM"])
@pytest.mark.parametrize("field_type", [4, 9, 8, 1])
@pytest.mark.parametrize("fmt", sorted(FORMATS))
def test_an_orientation_of_any_integer_type(save_tool, tmp_path, fmt, field_type, order):
    """LONG and SLONG (as some cameras write it), SSHORT and BYTE."""
    source = tmp_path / f"in.{fmt}"
    save_with_exif(source, fmt, exif_typed(field_type, 6, order))
    assert reported_orientation(save_tool, source, tmp_path / "out.tga") == 6


def reported_orientation(save_tool, source, output):
    result = save_tool("--no-orient", "--verbose", source, output)
    assert result.returncode == 0, result.stderr
    found = re.findall(r"orientation (\d+)", result.stdout)
    assert len(found) <= 1, result.stdout
    return int(found[0]) if found else 1


def save_with_exif(path, fmt, exif):
    image = Image.fromarray(pattern(24, 16, 3, 5), "RGB")
    image.save(path, fmt.upper(), exif=exif, **FORMATS[fmt])


@pytest.mark.parametrize("value", range(1, 9))
@pytest.mark.parametrize("fmt", sorted(FORMATS))
def test_reports_the_orientation_pillow_reads(save_tool, tmp_path, fmt, value):
    source = tmp_path / f"in.{fmt}"
    save_with_exif(source, fmt, exif_with_orientation(value))
    with Image.open(source) as independent:
        assert independent.getexif()[ORIENTATION_TAG] == value
    output = tmp_path / "out.tga"
    assert reported_orientation(save_tool, source, output) == value
    # The rows as stored, not turned.
    written = pillow_rgba(output).astype(int)
    assert np.abs(written - pillow_rgba(source).astype(int)).max() <= (0 if fmt != "jpeg" else 1)


@pytest.mark.parametrize("damage", sorted(DAMAGED))
@pytest.mark.parametrize("fmt", sorted(FORMATS))
def test_a_damaged_exif_block_means_as_stored(save_tool, tmp_path, fmt, damage):
    source = tmp_path / f"in.{fmt}"
    save_with_exif(source, fmt, DAMAGED[damage])
    output = tmp_path / "out.tga"
    assert reported_orientation(save_tool, source, output) == 1
    np.testing.assert_array_equal(pillow_rgba(output), pillow_rgba(source))


@pytest.mark.parametrize("fmt", sorted(FORMATS))
def test_a_file_without_exif_is_as_stored(save_tool, tmp_path, fmt):
    source = tmp_path / f"in.{fmt}"
    Image.fromarray(pattern(24, 16, 3, 5), "RGB").save(source, fmt.upper(), **FORMATS[fmt])
    assert reported_orientation(save_tool, source, tmp_path / "out.tga") == 1
