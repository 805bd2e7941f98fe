"""Colours kept as a viewer shows them: an image tagged in another colour
space than sRGB (an ICC profile in PNG, JPEG, TIFF, WebP, HEIF, AVIF and JPEG XL;
coded numbers in PNG's cICP and AVIF's nclx) is
written converted to sRGB, as lcms2 converts it (through Pillow's ImageCms:
relative colorimetric, black-point compensation); sRGB-tagged and untagged
images come out as their numbers are stored, and so does everything under
--no-colour-convert; a damaged profile costs one warning, never the image."""
import io
import re
import struct
import subprocess
import zlib

import numpy as np
import pytest
from PIL import Image, ImageCms

import icc_profiles
import tga_file
from inputs import pattern
from test_formats import pillow_rgba

SRGB = ImageCms.createProfile("sRGB")
FLAGS = ImageCms.FLAGS["BLACKPOINTCOMPENSATION"]
RELATIVE = ImageCms.Intent.RELATIVE_COLORIMETRIC
SAVE = {"png": {}, "tiff": {}, "webp": {"lossless": True}, "jpeg": {"quality": 95}}
LOSSLESS = ("png", "tiff", "webp")
P3 = "Display P3"
ADOBE = "Adobe RGB (1998)"


def profile(data):
    return ImageCms.ImageCmsProfile(io.BytesIO(data))


def convert(image, source, target=SRGB, mode="RGB", out_mode="RGB"):
    transform = ImageCms.buildTransform(source, target, mode, out_mode, renderingIntent=RELATIVE, flags=FLAGS)
    return ImageCms.applyTransform(image, transform)


def chart(width=48, height=32):
    """Known sRGB colours: every row and column differs."""
    return pattern(width, height, 3, 1)


def stored_in(space, width=48, height=32):
    """The chart's colours as the space codes them, and its profile's bytes."""
    data = icc_profiles.rgb_profile(space)
    stored = convert(Image.fromarray(chart(width, height)), SRGB, profile(data))
    stored.info.clear()  # ImageCms leaves its profile there, for Pillow to save
    return stored, data


def run(save_tool, *args):
    result = save_tool(*map(str, args))
    assert result.returncode == 0, result.stderr
    return result


def written(save_tool, source, output, *options):
    result = run(save_tool, "-v", *options, source, output)
    return pillow_rgba(output)[..., :3].astype(int), result


@pytest.mark.parametrize("space", [P3, ADOBE])
@pytest.mark.parametrize("fmt", sorted(SAVE))
def test_tagged_image_becomes_what_lcms2_makes_of_it(save_tool, tmp_path, fmt, space):
    stored, data = stored_in(space)
    source = tmp_path / f"in.{fmt}"
    stored.save(source, icc_profile=data, **SAVE[fmt])
    with Image.open(source) as decoded:
        expected = np.asarray(convert(decoded.convert("RGB"), profile(data))).astype(int)
    out, result = written(save_tool, source, tmp_path / "out.tga")
    assert np.abs(out - expected).max() <= 1
    assert f"converted from {space} to sRGB" in result.stdout
    assert result.stderr == ""
    if fmt in LOSSLESS:
        # Back to the chart, but for what 8 bits in the wider space lose
        # near its edges.
        error = np.abs(out - chart())
        assert np.mean(error <= 1) > 0.9 and error.mean() < 0.5


def test_jpeg_profile_in_several_segments(save_tool, tmp_path):
    stored, _ = stored_in(P3)
    large = icc_profiles.rgb_profile(P3, padding=150000)  # three APP2 segments
    source = tmp_path / "in.jpeg"
    stored.save(source, icc_profile=large, quality=95)
    assert open(source, "rb").read().count(b"ICC_PROFILE\0") == 3
    with Image.open(source) as decoded:
        expected = np.asarray(convert(decoded.convert("RGB"), profile(large))).astype(int)
    out, result = written(save_tool, source, tmp_path / "out.tga")
    assert np.abs(out - expected).max() <= 1 and "converted from Display P3" in result.stdout


def test_opt_out_keeps_the_numbers_as_stored(save_tool, tmp_path):
    stored, data = stored_in(P3)
    for fmt in LOSSLESS:
        source = tmp_path / f"in.{fmt}"
        stored.save(source, icc_profile=data, **SAVE[fmt])
        out, result = written(save_tool, source, tmp_path / f"{fmt}.tga", "--no-colour-convert")
        assert np.array_equal(out, np.asarray(stored))
        assert "converted" not in result.stdout


def srgb_profiles():
    return {"lcms2 sRGB": ImageCms.ImageCmsProfile(SRGB).tobytes(),
            "v4 look-alike": icc_profiles.rgb_profile("sRGB look-alike")}


@pytest.mark.parametrize("fmt", sorted(SAVE))
def test_srgb_tagged_and_untagged_give_the_same_bytes(save_tool, tmp_path, fmt):
    image = Image.fromarray(chart())
    untagged = tmp_path / f"plain.{fmt}"
    image.save(untagged, **SAVE[fmt])
    run(save_tool, untagged, tmp_path / "plain.tga")
    expected = (tmp_path / "plain.tga").read_bytes()
    for name, data in srgb_profiles().items():
        tagged = tmp_path / f"tagged.{fmt}"
        image.save(tagged, icc_profile=data, **SAVE[fmt])
        result = run(save_tool, "-v", tagged, tmp_path / "tagged.tga")
        assert (tmp_path / "tagged.tga").read_bytes() == expected, name
        assert "converted" not in result.stdout


def png_with_chunk(path, image, kind, data):
    """A PNG of `image` with one more chunk before its image data."""
    buffer = io.BytesIO()
    image.save(buffer, "PNG")
    raw = buffer.getvalue()
    at = raw.index(b"IDAT") - 4
    chunk = struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    path.write_bytes(raw[:at] + chunk + raw[at:])


def test_png_colour_chunks(save_tool, tmp_path):
    stored, data = stored_in(P3)
    tagged = tmp_path / "icc.png"
    stored.save(tagged, icc_profile=data)
    by_profile, _ = written(save_tool, tagged, tmp_path / "icc.tga")
    # cICP: Display P3's primaries (12) and sRGB's transfer (13), RGB, full range.
    coded = tmp_path / "cicp.png"
    png_with_chunk(coded, stored, b"cICP", bytes([12, 13, 0, 1]))
    by_numbers, result = written(save_tool, coded, tmp_path / "cicp.tga")
    assert np.abs(by_numbers - by_profile).max() <= 1
    assert "converted from Display P3 to sRGB" in result.stdout
    # sRGB said by cICP or by the sRGB chunk: the numbers as stored.
    run(save_tool, "-f", "--no-colour-convert", tagged, tmp_path / "plain.tga")
    for kind, body in ((b"cICP", bytes([1, 13, 0, 1])), (b"sRGB", b"\0")):
        path = tmp_path / "srgb.png"
        png_with_chunk(path, stored, kind, body)
        run(save_tool, "-f", path, tmp_path / "srgb.tga")
        assert (tmp_path / "srgb.tga").read_bytes() == (tmp_path / "plain.tga").read_bytes()


def grey_profile(gamma):
    tags = [(b"desc", icc_profiles._text_tag(f"grey gamma {gamma}")), (b"cprt", icc_profiles._text_tag("none")),
            (b"wtpt", icc_profiles._xyz_tag(icc_profiles.D50)), (b"kTRC", icc_profiles._curve_tag(gamma))]
    return icc_profiles.assemble(b"mntr", b"GRAY", b"XYZ ", tags)


def srgb_encode(light):
    return np.where(light <= 0.0031308, 12.92 * light, 1.055 * light ** (1 / 2.4) - 0.055)


def test_grey_stays_grey_through_its_curve(save_tool, tmp_path):
    levels = np.arange(256, dtype=np.uint8).reshape(16, 16)
    source = tmp_path / "grey.png"
    Image.fromarray(levels, "L").save(source, icc_profile=grey_profile(1.8))
    output = tmp_path / "grey.tga"
    run(save_tool, source, output)
    tga = tga_file.parse(output)
    assert tga.image_type == 3
    expected = np.round(255 * srgb_encode((levels / 255.0) ** 1.8))
    assert np.abs(pillow_rgba(output)[..., 0] - expected).max() <= 1


def test_palette_converted_entry_by_entry_alpha_untouched(save_tool, tmp_path):
    stored, data = stored_in(P3, 16, 16)
    colours = stored.quantize(64)
    source = tmp_path / "palette.png"
    colours.save(source, icc_profile=data)
    output = tmp_path / "palette.tga"
    run(save_tool, source, output)
    tga = tga_file.parse(output)
    assert tga.image_type == 1
    table = colours.getpalette()[:64 * 3]
    expected = np.asarray(convert(Image.frombytes("RGB", (64, 1), bytes(table)), profile(data))).reshape(64, 3)
    written_table = np.frombuffer(tga.data[18:18 + 64 * 3], dtype=np.uint8).reshape(64, 3)[:, ::-1]
    assert np.abs(written_table.astype(int) - expected).max() <= 1
    # Alpha as stored, colour converted.
    rgba = np.dstack([np.asarray(stored), pattern(16, 16, 1, 4)])
    source = tmp_path / "alpha.png"
    Image.fromarray(rgba, "RGBA").save(source, icc_profile=data)
    run(save_tool, source, tmp_path / "alpha.tga")
    out = pillow_rgba(tmp_path / "alpha.tga")
    assert np.array_equal(out[..., 3], rgba[..., 3])
    assert np.abs(out[..., :3].astype(int) - np.asarray(convert(stored, profile(data)))).max() <= 1


def inks(width=40, height=24):
    return Image.fromarray(pattern(width, height, 4, 2), "CMYK")


@pytest.mark.parametrize("fmt", ["jpeg", "tiff"])
def test_cmyk_through_its_profile(save_tool, tmp_path, fmt):
    data = icc_profiles.cmyk_profile()
    source = tmp_path / f"cmyk.{fmt}"
    inks().save(source, icc_profile=data, **SAVE[fmt])
    with Image.open(source) as decoded:
        assert decoded.mode == "CMYK"
        expected = np.asarray(convert(decoded, profile(data), mode="CMYK")).astype(int)
    out, result = written(save_tool, source, tmp_path / "cmyk.tga")
    assert np.abs(out - expected).max() <= 2
    assert "converted from Test CMYK inks to sRGB" in result.stdout
    # Without the profile, or told to keep the numbers: the plain formula.
    plain = tmp_path / f"plain.{fmt}"
    inks().save(plain, **SAVE[fmt])
    formula, _ = written(save_tool, plain, tmp_path / "plain.tga")
    kept, _ = written(save_tool, source, tmp_path / "kept.tga", "--no-colour-convert")
    assert np.abs(kept - formula).max() <= 1
    assert np.abs(formula - expected).max() > 10  # the profile made a difference


def damaged_profiles():
    good = icc_profiles.rgb_profile(P3)
    bad_table = bytearray(good)
    struct.pack_into(">II", bad_table, 128 + 4 + 12 * 3 + 4, 0x7ffffff0, 0x100)  # rXYZ past the end
    huge_count = bytearray(good)
    struct.pack_into(">I", huge_count, 128, 0x10000000)
    return {
        "truncated": good[:200],
        "header only": good[:128],
        "tag past the end": bytes(bad_table),
        "tag count too large": bytes(huge_count),
        "garbage": bytes(range(256)) * 3,
    }


@pytest.mark.parametrize("damage", sorted(damaged_profiles()))
@pytest.mark.parametrize("fmt", sorted(SAVE))
def test_damaged_profile_is_taken_as_srgb_with_one_warning(save_tool, tmp_path, fmt, damage):
    image = Image.fromarray(chart())
    source = tmp_path / f"in.{fmt}"
    image.save(source, icc_profile=damaged_profiles()[damage], **SAVE[fmt])
    plain = tmp_path / f"plain.{fmt}"
    image.save(plain, **SAVE[fmt])
    run(save_tool, plain, tmp_path / "plain.tga")
    result = run(save_tool, source, tmp_path / "out.tga")
    assert (tmp_path / "out.tga").read_bytes() == (tmp_path / "plain.tga").read_bytes()
    warnings = result.stderr.splitlines()
    assert len(warnings) == 1 and re.search(r"in\.\w+: warning: .*profile.*taken as sRGB", warnings[0]), result.stderr


def test_png_profile_of_damaged_zlib_data_costs_only_the_colours(save_tool, tmp_path):
    stored, data = stored_in(P3)
    source = tmp_path / "in.png"
    png_with_chunk(source, stored, b"iCCP", b"P3\0\0" + zlib.compress(data)[:40] + b"garbage")
    run(save_tool, "--no-colour-convert", source, tmp_path / "plain.tga")
    result = run(save_tool, source, tmp_path / "out.tga")
    assert (tmp_path / "out.tga").read_bytes() == (tmp_path / "plain.tga").read_bytes()
    assert len(result.stderr.splitlines()) == 1 and "taken as sRGB" in result.stderr


def test_damaged_cmyk_profile_falls_back_to_the_formula(save_tool, tmp_path):
    data = icc_profiles.cmyk_profile()
    source = tmp_path / "cmyk.jpeg"
    inks().save(source, icc_profile=data[:300], quality=95)
    plain = tmp_path / "plain.jpeg"
    inks().save(plain, quality=95)
    formula, _ = written(save_tool, plain, tmp_path / "plain.tga")
    result = run(save_tool, source, tmp_path / "out.tga")
    assert np.abs(pillow_rgba(tmp_path / "out.tga")[..., :3].astype(int) - formula).max() <= 1
    assert len(result.stderr.splitlines()) == 1 and "plain formula" in result.stderr


def test_a_batch_and_a_large_image_convert_alike(save_tool, tmp_path):
    """Bands of rows converted on other threads, several images sharing one
    transform, and a file that fails half way."""
    stored, data = stored_in(P3, 1500, 700)
    expected = np.asarray(convert(stored, profile(data))).astype(int)
    inputs = []
    for i in range(3):
        path = tmp_path / f"in{i}.png"
        stored.save(path, icc_profile=data)
        inputs.append(path)
    out, _ = written(save_tool, inputs[0], tmp_path / "single.tga")
    assert np.abs(out - expected).max() <= 1
    folder = tmp_path / "out"
    folder.mkdir()
    run(save_tool, "-j", 2, "--out-dir", folder, *inputs)
    for i in range(3):
        assert (folder / f"in{i}.tga").read_bytes() == (tmp_path / "single.tga").read_bytes()
    cut = tmp_path / "cut.png"
    cut.write_bytes(inputs[0].read_bytes()[:inputs[0].stat().st_size // 2])
    result = save_tool(cut, tmp_path / "cut.tga")
    assert result.returncode == 1 and "truncated" in result.stderr


# The newer formats, each encoded losslessly in RGB from a PNG of the chart's
# Display P3 numbers: AVIF with the primaries as coded numbers or with the
# profile, JPEG XL and HEIF with the profile their encoders carry over.
ISO_AND_JXL = {
    "avif-coded": ["avifenc", "-s", "8", "--lossless", "--cicp", "12/13/0", "{src}", "{out}"],
    "avif-profile": ["avifenc", "-s", "8", "--lossless", "{src}", "{out}"],
    "jxl": ["cjxl", "-d", "0", "{src}", "{out}"],
    "heif": ["heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", "{src}", "-o", "{out}"],
}


@pytest.mark.parametrize("kind", sorted(ISO_AND_JXL))
def test_newer_formats_tagged_display_p3_become_srgb(save_tool, tmp_path, kind):
    stored, data = stored_in(P3)
    source = tmp_path / "p3.png"
    stored.save(source, icc_profile=data)
    encoded = tmp_path / f"in.{kind.split('-')[0]}"
    command = [part.format(src=source, out=encoded) for part in ISO_AND_JXL[kind]]
    subprocess.run(command, check=True, capture_output=True)
    kept, _ = written(save_tool, encoded, tmp_path / "kept.tga", "--no-colour-convert")
    assert np.abs(kept - np.asarray(stored).astype(int)).max() <= 1
    # From the numbers as decoded: near the edge of sRGB a level of the
    # encoder's rounding moves a converted colour by many.
    expected = np.asarray(convert(Image.fromarray(kept.astype(np.uint8)), profile(data))).astype(int)
    out, result = written(save_tool, encoded, tmp_path / "out.tga")
    assert f"converted from {P3} to sRGB" in result.stdout
    assert np.abs(out - expected).max() <= 1
