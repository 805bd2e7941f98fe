"""Images saved by the reference host through the module, decoded by
independent readers and compared pixel for pixel with the input."""
import math
import os
import subprocess

import numpy as np
import pytest

import readers
import tga_file
from inputs import KINDS, expected_stamp, make_input, png_palette

SIZES = [(1, 1), (1, 5), (3, 4), (7, 3), (9, 1), (4000, 2), (37, 23)]
EXTRAS = {
    "plain": (),
    "stamp+gamma": ("--stamp", "--gamma", "2.2"),
}



def cases():
    for kind in KINDS:
        for width, height in SIZES:
            yield kind, width, height, "plain"
        yield kind, 37, 23, "stamp+gamma"
        yield kind, 300, 40, "stamp+gamma"


CASES = list(cases())
CASE_IDS = [f"{k.name}-{w}x{h}-{extra}" for k, w, h, extra in CASES]


@pytest.fixture(scope="module")
def written(tmp_path_factory, save_tool):
    """Saves each case once; answers (file path, expected pixels)."""
    cache = {}

    def get(kind, width, height, extra):
        key = (kind.name, width, height, extra)
        if key not in cache:
            folder = tmp_path_factory.mktemp("case")
            source = folder / "input.png"
            pixels = make_input(kind, source, width, height)
            output = folder / "output.tga"
            result = save_tool(*kind.options, *EXTRAS[extra], source, output)
            assert result.returncode == 0, result.stderr
            assert sorted(os.listdir(folder)) == ["input.png", "output.tga"]  # no temporary file left
            palette = png_palette(source) if kind.tga_type == 1 else None
            weighted = kind.depth == 32 and kind.attributes != 4
            cache[key] = (str(output), pixels, expected_stamp(pixels, weighted, palette))
        return cache[key]
    return get


@pytest.mark.parametrize("kind,width,height,extra", CASES, ids=CASE_IDS)
def test_file_layout(written, kind, width, height, extra):
    path, pixels, stamp = written(kind, width, height, extra)
    tga = tga_file.parse(path)
    assert (tga.image_type, tga.depth, tga.width, tga.height) == (kind.tga_type, kind.depth, width, height)
    assert tga.descriptor == (0x28 if kind.depth == 32 else 0x20)
    assert tga.colour_map_type == (1 if kind.tga_type == 1 else 0)
    body_start = 18 + (768 if kind.tga_type == 1 else 0)
    pixel_bytes = kind.depth // 8
    body = tga.data[body_start:body_start + width * height * pixel_bytes]
    np.testing.assert_array_equal(tga_file.pixels_rgba(tga, body, width, height), pixels)

    has_extension = kind.depth == 32 or extra != "plain"
    assert bool(tga.extension_offset) == has_extension
    if has_extension:
        assert tga.attributes_type == (kind.attributes if kind.depth == 32 else 0)
    if extra == "stamp+gamma":
        assert tga.gamma == (220, 100)
        assert tga.stamp_offset == body_start + len(body)
        np.testing.assert_array_equal(tga_file.stamp_rgba(tga), stamp)
    elif has_extension:
        assert tga.gamma == (0, 0) and tga.stamp_offset == 0


@pytest.mark.parametrize("reader", sorted(readers.READERS))
@pytest.mark.parametrize("kind,width,height,extra", CASES, ids=CASE_IDS)
def test_reader_decodes_the_input(written, reader, kind, width, height, extra):
    path, pixels, _ = written(kind, width, height, extra)
    decoded = readers.READERS[reader](path)
    assert decoded.shape == pixels.shape
    mismatched = np.argwhere((decoded != pixels).any(axis=-1))
    assert len(mismatched) == 0, (
        f"{len(mismatched)} pixels differ, first at (row, column) {tuple(mismatched[0])}: "
        f"{decoded[tuple(mismatched[0])]} instead of {pixels[tuple(mismatched[0])]}")


@pytest.mark.parametrize("kind", KINDS, ids=[k.name for k in KINDS])
def test_openimageio_reports_the_extension_fields(written, kind):
    path, _, stamp = written(kind, 300, 40, "stamp+gamma")
    metadata = readers.openimageio_metadata(path)
    assert math.isclose(metadata["gamma"], 2.2, abs_tol=0.005)
    if kind.depth == 32:
        assert metadata["alpha_type"] == kind.attributes
    thumbnail = metadata["thumbnail"]
    assert thumbnail is not None
    # A finding: OpenImageIO 2.4 reads the stamp bottom row first whatever the
    # image's origin, so it shows this file's stamp upside down.
    np.testing.assert_array_equal(thumbnail, stamp[::-1])


def test_imagemagick_does_not_read_the_gamma(written):
    # ImageMagick answers its default of 1/2.2 for a TGA file whatever its
    # extension area holds: compared across a file without gamma and one
    # with 2.2, the answer tells nothing of the file.
    def reported(extra):
        path, _, _ = written(KINDS[0], 37, 23, extra)
        run = subprocess.run(["identify", "-format", "%[gamma]", path], capture_output=True, text=True, check=True)
        return float(run.stdout)

    assert tga_file.parse(written(KINDS[0], 37, 23, "plain")[0]).gamma is None
    assert reported("plain") == reported("stamp+gamma")
