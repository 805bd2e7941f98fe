"""tgawr-save links no image library: each format's decoder, with its
library, is a module loaded the first time a file of the format is opened,
so that a run maps only what the formats it reads need."""
import os
import re
import subprocess

import pytest
from PIL import Image

import icc_profiles
from inputs import pattern
from test_cli import command

# The decoder modules, and a library each alone brings (BMP is read by our
# own code, and brings none).
LIBRARIES = {"png": "libpng", "jpeg": "libjpeg", "tiff": "libtiff", "webp": "libwebp", "gif": "libgif",
             "pnm": "libnetpbm", "bmp": None, "heif": "libheif", "avif": "libavif", "jxl": "libjxl",
             "tga": "libgdk_pixbuf"}


def loaded(*args):
    """The files the dynamic loader opened for a run of tgawr-save."""
    env = {**os.environ, "LD_DEBUG": "files"}
    result = subprocess.run(command(*args), capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    return set(re.findall(r"calling init: (\S+)", result.stderr))


def names(files):
    return {os.path.basename(path) for path in files}


def test_the_program_links_no_image_library():
    needed = subprocess.run(["ldd", os.environ["TGAWR_SAVE"]], capture_output=True, text=True, check=True).stdout
    for library in set(LIBRARIES.values()) - {None} | {"libexif", "liblcms2", "libgobject", "libglib"}:
        assert library not in needed


def test_the_version_loads_no_decoder():
    files = loaded("--version")
    assert not [path for path in files if "/decoders/" in path]
    assert not [name for name in names(files) if name.startswith(tuple(set(LIBRARIES.values()) - {None}))]


def test_a_png_maps_no_other_formats_library(tmp_path):
    Image.fromarray(pattern(8, 6, 3, 1), "RGB").save(tmp_path / "in.png")
    mapped = names(loaded(tmp_path / "in.png", tmp_path / "out.tga"))
    assert [name for name in mapped if name.startswith("libpng")]
    for library in ("libtiff", "libwebp", "libgif", "libgdk_pixbuf", "libheif", "libavif", "libjxl", "libjpeg",
                    "libnetpbm", "libexif", "liblcms2"):
        assert not [name for name in mapped if name.startswith(library)], library


def test_the_colour_stage_loaded_for_a_file_that_names_its_colours(tmp_path):
    """lcms2 comes with the colour stage's module, for a profile to convert from."""
    source = tmp_path / "p3.png"
    Image.fromarray(pattern(8, 6, 3, 1), "RGB").save(source, icc_profile=icc_profiles.rgb_profile("Display P3"))
    files = loaded("--verbose", source, tmp_path / "out.tga")
    assert {os.path.basename(path) for path in files if "/decoders/" in path} == {"png.so", "colour.so"}
    assert [name for name in names(files) if name.startswith("liblcms2")]


def test_exif_read_by_its_own_module_when_a_file_carries_it(tmp_path):
    """libexif is loaded only for a block to read, and what it reads turns the image."""
    exif = Image.Exif()
    exif[0x0112] = 6
    source = tmp_path / "turned.jpg"
    Image.fromarray(pattern(8, 6, 3, 1), "RGB").save(source, exif=exif.tobytes())
    files = loaded(source, tmp_path / "out.tga")
    assert {os.path.basename(path) for path in files if "/decoders/" in path} == {"jpeg.so", "exif.so"}
    assert [name for name in names(files) if name.startswith("libexif")]
    assert Image.open(tmp_path / "out.tga").size == (6, 8)


@pytest.mark.parametrize("format,suffix", [("png", "png"), ("jpeg", "jpg"), ("tiff", "tif"), ("webp", "webp"),
                                            ("gif", "gif"), ("pnm", "ppm"), ("bmp", "bmp"), ("tga", "tga")])
def test_a_run_loads_its_formats_decoder_alone(tmp_path, format, suffix):
    """Its library with it (which may bring others: libtiff its codecs'),
    and none of the newer formats'."""
    source = tmp_path / f"in.{suffix}"
    Image.fromarray(pattern(8, 6, 3, 1), "RGB").save(source)
    files = loaded(source, tmp_path / "out.tga")
    assert {os.path.basename(path) for path in files if "/decoders/" in path} == {format + ".so"}
    mapped = names(files)
    if LIBRARIES[format] is not None:
        assert [name for name in mapped if name.startswith(LIBRARIES[format])]
    for library in ("libheif", "libavif", "libjxl"):
        assert not [name for name in mapped if name.startswith(library)], library
