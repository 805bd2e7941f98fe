"""Images whose file says they are stored turned are written as they are
shown, the same for every format: the rows of each of the eight TIFF and
EXIF orientations compared with the stored pixels turned by numpy as the
orientation defines (and, for JPEG, with Pillow's ImageOps.exif_transpose);
--no-orient keeps the rows as stored; turning holds the image within
--max-pixels and --max-memory."""
import re
import subprocess

import numpy as np
import pytest
from PIL import Image, ImageOps

from inputs import pattern

ORIENTATION_TAG = 0x0112
MODES = {"L": 1, "RGB": 3, "RGBA": 4}


def rgba(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA")).astype(int)


# Each orientation as the turn that shows the stored rows upright: where the
# stored first row and first column lie (TIFF's Orientation).
TURNS = {
    1: lambda a: a,                                # top, left
    2: lambda a: a[:, ::-1],                       # top, right
    3: lambda a: a[::-1, ::-1],                    # bottom, right
    4: lambda a: a[::-1],                          # bottom, left
    5: lambda a: a.transpose(1, 0, 2),             # left, top
    6: lambda a: np.rot90(a, -1),                  # right, top
    7: lambda a: a.transpose(1, 0, 2)[::-1, ::-1],  # right, bottom
    8: lambda a: np.rot90(a, 1),                   # left, bottom
}


SAVE_OPTIONS = {"jpeg": {"quality": 95}, "png": {}, "webp": {"lossless": True}}


def save_turned(path, fmt, mode, value, width=23, height=14):
    """Writes the pattern stored with the orientation `value` (TIFF's tag, or
    an EXIF block); answers the stored pixels as RGBA (for JPEG, as Pillow
    decodes them)."""
    pixels = pattern(width, height, MODES[mode], value)
    image = Image.fromarray(pixels[..., 0] if mode == "L" else pixels, mode)
    if fmt == "tiff":
        image.save(path, "TIFF", tiffinfo={ORIENTATION_TAG: value})
        return np.asarray(image.convert("RGBA")).astype(int)
    exif = Image.Exif()
    exif[ORIENTATION_TAG] = value
    image.save(path, fmt.upper(), exif=exif.tobytes(), **SAVE_OPTIONS[fmt])
    with Image.open(path) as stored:
        pixels = np.asarray(stored.convert("RGBA")).astype(int)
        np.testing.assert_array_equal(np.asarray(ImageOps.exif_transpose(stored).convert("RGBA")),
                                      TURNS[value](pixels))
    return pixels


CASES = [("tiff", mode) for mode in sorted(MODES)] + [("jpeg", "RGB"), ("jpeg", "L"), ("png", "L"),
                                                       ("png", "RGBA"), ("webp", "RGB")]


@pytest.mark.parametrize("value", range(1, 9))
@pytest.mark.parametrize("fmt,mode", CASES)
def test_each_orientation_is_written_as_shown(save_tool, tmp_path, fmt, mode, value):
    source = tmp_path / f"in.{fmt}"
    expected = TURNS[value](save_turned(source, fmt, mode, value))
    assert expected.shape[:2] == ((23, 14) if value >= 5 else (14, 23))
    output = tmp_path / "out.tga"
    result = save_tool("--verbose", source, output)
    assert result.returncode == 0, result.stderr
    assert not re.search(r"orientation \d", result.stdout), result.stdout
    written = rgba(output)
    assert written.shape == expected.shape
    # Pillow's JPEG decoder and ours may round a sample apart.
    assert np.abs(written - expected).max() <= (1 if fmt == "jpeg" else 0)


@pytest.mark.parametrize("value", [2, 6])
@pytest.mark.parametrize("fmt,mode", [("tiff", "RGB"), ("png", "RGB"), ("jpeg", "RGB")])
def test_no_orient_keeps_the_rows_as_stored(save_tool, tmp_path, fmt, mode, value):
    source = tmp_path / f"in.{fmt}"
    stored = save_turned(source, fmt, mode, value)
    output = tmp_path / "out.tga"
    result = save_tool("--no-orient", "--verbose", source, output)
    assert result.returncode == 0, result.stderr
    assert re.search(rf"orientation {value}\b", result.stdout), result.stdout
    assert np.abs(rgba(output) - stored).max() <= (1 if fmt == "jpeg" else 0)


def test_a_turned_stamp_is_the_stamp_of_the_image_as_shown(save_tool, tmp_path):
    source = tmp_path / "in.png"
    stored = save_turned(source, "png", "RGB", 8, width=600, height=20)
    upright = tmp_path / "upright.png"
    Image.fromarray(np.ascontiguousarray(TURNS[8](stored)).astype(np.uint8)[..., :3], "RGB").save(upright)
    outputs = []
    for name, path in (("turned", source), ("upright", upright)):
        output = tmp_path / f"{name}.tga"
        assert save_tool("--stamp", path, output).returncode == 0
        outputs.append(output.read_bytes())
    assert outputs[0] == outputs[1]


@pytest.mark.parametrize("options,phrase", [(("--max-pixels", "300"), "--no-orient"),
                                             (("--max-memory", "1000"), "--max-memory")])
def test_turning_is_refused_past_the_limits_and_no_orient_streams(save_tool, tmp_path, options, phrase):
    source = tmp_path / "in.png"
    save_turned(source, "png", "RGB", 6)  # 23 x 14 = 322 pixels of 4 bytes
    output = tmp_path / "out.tga"
    result = save_tool(*options, source, output)
    assert result.returncode == 1
    assert phrase in result.stderr and str(source) in result.stderr, result.stderr
    assert not output.exists()
    # Mirrored rows need no image held.
    save_turned(source, "png", "RGB", 2)
    assert save_tool(*options, source, output).returncode == 0
    assert save_tool("--no-orient", *options, source, tmp_path / "stored.tga").returncode == 0


@pytest.mark.parametrize("value", [3, 6])
def test_every_tiff_layout_is_turned_alike(save_tool, tmp_path, value):
    # Strips, tiles and separate planes (libtiff's tiffcp rewrites the
    # layout and keeps the tag) give one output.
    strips = tmp_path / "strips.tiff"
    stored = save_turned(strips, "tiff", "RGB", value, width=40, height=33)
    layouts = {"strips": strips}
    for name, options in (("tiles", ["-t", "-w", "16", "-l", "16"]), ("planes", ["-p", "separate"])):
        layouts[name] = tmp_path / f"{name}.tiff"
        subprocess.run(["tiffcp", *options, str(strips), str(layouts[name])], check=True)
    written = set()
    for name, path in layouts.items():
        output = tmp_path / f"{name}.tga"
        result = save_tool(path, output)
        assert result.returncode == 0, result.stderr
        written.add(output.read_bytes())
    assert len(written) == 1
    np.testing.assert_array_equal(rgba(tmp_path / "tiles.tga"), TURNS[value](stored))
