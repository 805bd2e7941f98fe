"""PNM and PAM: raw rows (read by tgawr-save itself) give what the plain
format gives (read by libnetpbm) for every maxval and depth; samples above
maxval are refused in both; a CMYK PAM becomes RGB, never alpha."""
import numpy as np
import pytest

import readers
import tga_file
from inputs import pattern
from test_formats import scaled, write_pnm

W, H = 29, 7
RAW_OF_PLAIN = {"P1": "P4", "P2": "P5", "P3": "P6"}


def samples(depth, maxval):
    return (pattern(W, H, 4, 3)[..., :depth].astype(np.int64) * maxval) // 255


@pytest.mark.parametrize("maxval", [1, 100, 255, 1000, 65535])
@pytest.mark.parametrize("magic,depth,tuple_type", [
    ("P2", 1, None), ("P3", 3, None), ("P7", 1, "GRAYSCALE"), ("P7", 2, "GRAYSCALE_ALPHA"), ("P7", 3, "RGB"),
    ("P7", 4, "RGB_ALPHA"), ("P1", 1, None),
])
def test_raw_rows_are_what_the_plain_format_gives(save_tool, tmp_path, magic, depth, tuple_type, maxval):
    if magic == "P1" and maxval != 1:
        pytest.skip("PBM has no maxval")
    planes = samples(depth, maxval)
    if magic == "P7":
        # PAM has no plain form: a PPM or PGM of its colour is the check.
        plain_magic = "P3" if depth >= 3 else "P2"
        plain_planes = planes[..., :3] if depth >= 3 else planes[..., :1]
    else:
        plain_magic, plain_planes = magic, planes
    plain = tmp_path / "plain.pnm"
    write_pnm(plain, plain_magic, maxval, plain_planes)
    raw = tmp_path / "raw.pnm"
    write_pnm(raw, RAW_OF_PLAIN.get(magic, "P7"), maxval, planes, tuple_type)
    for source in (plain, raw):
        result = save_tool(source, tmp_path / (source.stem + ".tga"))
        assert result.returncode == 0, result.stderr
    written = readers.pillow(tmp_path / "raw.tga")
    expected = np.dstack([scaled(planes, maxval)] if magic != "P1" else [(1 - planes) * 255])
    if depth == 2:
        expected = np.dstack([expected[..., :1]] * 3 + [expected[..., 1:]])
    np.testing.assert_array_equal(written, readers._rgba(expected))
    plain_pixels = readers.pillow(tmp_path / "plain.tga")
    np.testing.assert_array_equal(written[..., :3], plain_pixels[..., :3])
    if magic != "P7" or depth in (1, 3):
        assert (tmp_path / "raw.tga").read_bytes() == (tmp_path / "plain.tga").read_bytes()
    independent = readers.imagemagick(str(raw)).astype(int)
    # ImageMagick inverts a PAM's alpha of another maxval than 255 or 65535.
    channels = 4 if depth % 2 == 1 or maxval in (255, 65535) else 3
    difference = np.abs(independent - written)[..., :channels]
    assert difference.max() <= (0 if maxval in (1, 255) else 1)


@pytest.mark.parametrize("magic,maxval", [("P2", 100), ("P5", 100), ("P6", 1000), ("P7", 200)])
def test_refuses_samples_above_maxval(save_tool, tmp_path, magic, maxval):
    planes = samples(3 if magic in ("P6", "P7") else 1, maxval)
    planes[3, 5, 0] = maxval + 1
    source = tmp_path / "in.pnm"
    write_pnm(source, magic, maxval, planes, "RGB")
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 1
    assert f"sample value {maxval + 1} exceeds the image maxval of {maxval}" in result.stderr, result.stderr
    assert not output.exists()


@pytest.mark.parametrize("maxval", [255, 65535])
def test_cmyk_pam_becomes_rgb(save_tool, tmp_path, maxval):
    inks = samples(4, maxval)
    source = tmp_path / "in.pam"
    write_pnm(source, "P7", maxval, inks, "CMYK")
    output = tmp_path / "out.tga"
    result = save_tool("-v", source, output)
    assert result.returncode == 0, result.stderr
    assert "24-bit true colour" in result.stdout
    tga = tga_file.parse(output)
    assert (tga.image_type, tga.depth) == (2, 24)
    levels = scaled(inks, maxval).astype(int)
    rgb = ((255 - levels[..., :3]) * (255 - levels[..., 3:]) + 127) // 255
    written = readers.pillow(output)
    np.testing.assert_array_equal(written, readers._rgba(rgb.astype(np.uint8)))
    independent = readers.imagemagick(str(source)).astype(int)
    assert np.abs(independent - written).max() <= 1


@pytest.mark.parametrize("field", ["WIDTH 5", "HEIGHT 2", "DEPTH 1", "MAXVAL 255"])
def test_refuses_a_pam_header_giving_a_field_twice(save_tool, tmp_path, field):
    header = "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n# a comment\n" + field + "\nTUPLTYPE GRAYSCALE\nENDHDR\n"
    source = tmp_path / "in.pam"
    source.write_bytes(header.encode() + bytes(range(10)))
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 1 and "twice" in result.stderr, result.stderr
    assert not output.exists()
    # One of each, and TUPLTYPE, which may be given on several lines.
    source.write_bytes(b"P7\nWIDTH 4\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAY\nTUPLTYPE SCALE\nENDHDR\n" + bytes(8))
    assert save_tool(source, output).returncode == 0
