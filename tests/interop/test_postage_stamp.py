"""The postage stamp that tgawr-save writes: each stamp pixel the average of
the part of the image it covers, source pixels weighed by how much of them
it covers where the image is less than twice the stamp's size (so thin
lines do not alias), and whole source pixels where it is larger; compared
byte for byte with the stamp computed from the pixels (inputs.py)."""
import numpy as np
import pytest
from PIL import Image

import tga_file
from inputs import expected_stamp, pattern


def grainy(width, height, channels, seed):
    """Noise over a gradient, which no mapping of whole pixels averages right
    by chance."""
    generator = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = (x * 200 // max(width, 1) + y * 50 // max(height, 1))[..., None]
    noise = generator.integers(0, 56, size=(height, width, channels))
    return (base + noise).clip(0, 255).astype(np.uint8)


def stamp_of(save_tool, tmp_path, image, *options):
    source = tmp_path / "in.png"
    image.save(source)
    output = tmp_path / "out.tga"
    result = save_tool("--stamp", *options, source, output)
    assert result.returncode == 0, result.stderr
    return tga_file.stamp_rgba(tga_file.parse(output))


def rgba(pixels):
    if pixels.shape[-1] == 4:
        return pixels
    out = np.full(pixels.shape[:2] + (4,), 255, dtype=np.uint8)
    out[..., :3] = pixels if pixels.shape[-1] == 3 else pixels[..., :1]
    return out


def test_thin_lines_are_weighed_by_the_part_each_stamp_pixel_covers(save_tool, tmp_path):
    # One-pixel black lines every third row and column on white, 1.5 times
    # the stamp's size: each stamp pixel takes a line by the part of it that
    # it covers, so the stamp keeps the image's share of line, where whole
    # pixels would all fall in stamp pixels of two and make it a quarter.
    grey = np.full((300, 300), 255, dtype=np.uint8)
    grey[::3, :] = 0
    grey[:, ::3] = 0
    stamp = stamp_of(save_tool, tmp_path, Image.fromarray(grey, "L"), "--stamp-size", "200")
    assert stamp.shape == (200, 200, 4)
    np.testing.assert_array_equal(stamp, expected_stamp(rgba(grey[..., None]), weighted=False, max_side=200))
    assert abs(stamp[..., 0].mean() - grey.mean()) < 1, (stamp[..., 0].mean(), grey.mean())


# Sizes from the stamp's own to past twice it, one side shared and the
# other not, and a stamp larger than a side.
SIZES = [(256, 256), (300, 200), (509, 60), (510, 3), (511, 7), (200, 509), (510, 510), (1021, 700), (640, 90)]
MODES = {"L": 1, "RGB": 3, "RGBA": 4}


@pytest.mark.parametrize("mode", sorted(MODES))
@pytest.mark.parametrize("width,height", SIZES)
def test_the_stamp_is_the_average_of_what_each_pixel_covers(save_tool, tmp_path, mode, width, height):
    pixels = grainy(width, height, MODES[mode], width * height)
    if mode == "RGBA":
        pixels[:, : width // 3, 3] = 0  # colour under no alpha still averages where all alpha is 0
    image = Image.fromarray(pixels[..., 0] if mode == "L" else pixels, mode)
    stamp = stamp_of(save_tool, tmp_path, image)
    np.testing.assert_array_equal(stamp, expected_stamp(rgba(pixels), weighted=mode == "RGBA"))


@pytest.mark.parametrize("side", [1, 2, 97, 255])
def test_the_stamp_of_any_size_averages_a_palette_image(save_tool, tmp_path, side):
    indices = (pattern(333, 250, 1, 2)[..., 0] % 7).astype(np.uint8)
    table = np.array([[0, 0, 0], [255, 255, 255], [255, 0, 0], [0, 255, 0], [0, 0, 255], [128, 128, 128],
                      [40, 90, 200]], dtype=np.uint8)
    image = Image.fromarray(indices, "P")
    image.putpalette(table.flatten().tolist())
    stamp = stamp_of(save_tool, tmp_path, image, "--stamp-size", side)
    np.testing.assert_array_equal(stamp, expected_stamp(rgba(table[indices]), weighted=False, palette=table,
                                                        max_side=side))
