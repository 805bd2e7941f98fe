"""Every input format tgawr-save reads, in each of its kinds: the input made
by Pillow, ImageMagick or by hand, decoded by an independent reader, and
compared pixel for pixel with the TGA that tgawr-save wrote (read by Pillow)."""
import subprocess

import numpy as np
import pytest
from PIL import Image

import readers
import tga_file
from inputs import pattern


def rgba(array):
    return readers._rgba(array)


def imagemagick_rgba(path):
    """ImageMagick's decoding of any input, as 8-bit red, green, blue, alpha."""
    return readers.imagemagick(str(path) + "[0]")


def pillow_rgba(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def write_pnm(path, magic, maxval, planes, tuple_type=None):
    """A raw or plain PNM or PAM of the samples in `planes` (height, width,
    depth), written by hand: Pillow writes neither 16-bit colour nor PAM."""
    height, width, depth = planes.shape
    plain = magic in ("P1", "P2", "P3")
    if magic == "P7":
        header = (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH {depth}\nMAXVAL {maxval}\n"
                  f"TUPLTYPE {tuple_type}\nENDHDR\n").encode()
    elif magic in ("P1", "P4"):
        header = f"{magic}\n{width} {height}\n".encode()
    else:
        header = f"{magic}\n{width} {height}\n{maxval}\n".encode()
    if plain:
        body = "\n".join(" ".join(str(v) for v in row.flatten()) for row in planes).encode() + b"\n"
    elif magic == "P4":
        body = np.packbits(planes[..., 0].astype(bool), axis=1).tobytes()
    else:
        body = planes.astype(">u2" if maxval > 255 else np.uint8).tobytes()
    path.write_bytes(header + body)


def scaled(samples, maxval):
    return ((samples.astype(np.int64) * 255 + maxval // 2) // maxval).astype(np.uint8)


def make(case, folder):
    """Writes the input of `case`; answers (path, expected pixels, TGA type)."""
    width, height = 37, 23
    rgb = pattern(width, height, 3, 5)
    grey = pattern(width, height, 1, 2)[..., 0]
    rgba_pixels = pattern(width, height, 4, 7)
    if case == "ppm-16-bit":
        samples = rgb.astype(np.int64) * 257 + (np.indices(rgb.shape).sum(axis=0) % 101) - 50
        samples = np.clip(samples, 0, 65535)
        path = folder / "in.ppm"
        write_pnm(path, "P6", 65535, samples)
        return path, rgba(scaled(samples, 65535)), 2, imagemagick_rgba
    if case == "pgm-plain-maxval-1000":
        samples = (grey.astype(np.int64) * 1000) // 255
        path = folder / "in.pgm"
        write_pnm(path, "P2", 1000, samples[..., None])
        return path, rgba(scaled(samples, 1000)), 3, imagemagick_rgba
    if case in ("pbm-raw", "pbm-plain"):
        ink = (grey > 128).astype(np.uint8)[..., None]  # 1 is black
        path = folder / "in.pbm"
        write_pnm(path, "P4" if case == "pbm-raw" else "P1", 1, ink)
        return path, rgba((1 - ink[..., 0]) * 255), 3, pillow_rgba
    if case == "ppm-plain":
        path = folder / "in.ppm"
        write_pnm(path, "P3", 255, rgb)
        return path, rgba(rgb), 2, imagemagick_rgba
    if case == "pam-rgb-alpha":
        path = folder / "in.pam"
        write_pnm(path, "P7", 255, rgba_pixels, "RGB_ALPHA")
        return path, rgba_pixels, 2, imagemagick_rgba
    if case == "pam-grey-alpha-16-bit":
        samples = pattern(width, height, 2, 3).astype(np.int64) * 257
        path = folder / "in.pam"
        write_pnm(path, "P7", 65535, samples, "GRAYSCALE_ALPHA")
        expected = scaled(samples, 65535)
        return path, rgba(np.stack([expected[..., 0]] * 3 + [expected[..., 1]], axis=-1)), 2, imagemagick_rgba
    if case.startswith("tiff-"):
        return make_tiff(case[5:], folder, rgb, grey, rgba_pixels)
    if case == "webp-lossless-alpha":
        path = folder / "in.webp"
        Image.fromarray(rgba_pixels, "RGBA").save(path, lossless=True, exact=True)
        return path, rgba_pixels, 2, pillow_rgba
    if case == "gif-opaque":
        path = folder / "in.gif"
        Image.fromarray(rgb, "RGB").quantize(40).save(path)
        return path, None, 1, pillow_rgba
    if case == "gif-transparent":
        path = folder / "in.gif"
        indices = Image.fromarray((grey % 16).astype(np.uint8), "P")
        indices.putpalette(pattern(16, 1, 3, 9)[0].flatten().tolist())
        indices.save(path, transparency=3)
        return path, None, 2, pillow_rgba
    if case == "bmp-rle8":
        path = folder / "in.bmp"
        source = folder / "in.png"
        Image.fromarray(rgb, "RGB").quantize(50).save(source)
        subprocess.run(["convert", source, "-compress", "RLE", "BMP3:" + str(path)], check=True)
        return path, None, 2, imagemagick_rgba
    if case == "bmp-32-bit":
        path = folder / "in.bmp"
        Image.fromarray(rgb, "RGB").save(path)
        return path, None, 2, pillow_rgba
    if case in ("jpeg-baseline", "jpeg-progressive"):
        path = folder / "in.jpg"
        Image.fromarray(rgb, "RGB").save(path, quality=90, progressive=case == "jpeg-progressive")
        return path, None, 2, pillow_rgba
    if case == "jpeg-grey":
        path = folder / "in.jpg"
        Image.fromarray(grey, "L").save(path, quality=90)
        return path, None, 3, pillow_rgba
    if case == "jpeg-cmyk":
        path = folder / "in.jpg"
        source = folder / "in.png"
        Image.fromarray(rgb, "RGB").save(source)
        subprocess.run(["convert", source, "-colorspace", "CMYK", "-quality", "95", path], check=True)
        return path, None, 2, imagemagick_rgba
    if case == "png-interlaced":
        path = folder / "in.png"
        source = folder / "plain.png"
        Image.fromarray(rgba_pixels, "RGBA").save(source)
        subprocess.run(["convert", source, "-interlace", "PNG", path], check=True)
        return path, rgba_pixels, 2, pillow_rgba
    raise ValueError(case)


def make_tiff(kind, folder, rgb, grey, rgba_pixels):
    path = folder / "in.tif"
    source = folder / "in.png"
    if kind == "grey-8":
        Image.fromarray(grey, "L").save(path, compression="tiff_lzw")
        return path, rgba(grey), 3, pillow_rgba
    if kind == "grey-16":
        Image.fromarray(grey, "L").save(source)
        subprocess.run(["convert", source, "-depth", "16", path], check=True)
        return path, rgba(grey), 3, imagemagick_rgba
    if kind == "bilevel":
        Image.fromarray(grey > 128).save(path, compression="group4")
        return path, rgba((grey > 128).astype(np.uint8) * 255), 3, pillow_rgba
    if kind == "rgb":
        Image.fromarray(rgb, "RGB").save(path, compression="tiff_deflate")
        return path, rgba(rgb), 2, pillow_rgba
    if kind == "rgba-unassociated":
        Image.fromarray(rgba_pixels, "RGBA").save(path)
        return path, rgba_pixels, 2, pillow_rgba
    if kind == "rgba-associated":
        Image.fromarray(rgba_pixels, "RGBA").save(source)
        subprocess.run(["convert", source, "-define", "tiff:alpha=associated", path], check=True)
        return path, None, 2, None  # the pixels are checked against ImageMagick's own reading below
    if kind == "palette":
        Image.fromarray(rgb, "RGB").quantize(30).save(path)
        return path, None, 1, pillow_rgba
    if kind == "tiled":
        Image.fromarray(rgb, "RGB").save(source)
        subprocess.run(["convert", source, "-define", "tiff:tile-geometry=16x16", path], check=True)
        return path, rgba(rgb), 2, imagemagick_rgba
    raise ValueError(kind)


CASES = [
    "ppm-16-bit", "pgm-plain-maxval-1000", "pbm-raw", "pbm-plain", "ppm-plain", "pam-rgb-alpha",
    "pam-grey-alpha-16-bit", "tiff-grey-8", "tiff-grey-16", "tiff-bilevel", "tiff-rgb", "tiff-rgba-unassociated",
    "tiff-rgba-associated", "tiff-palette", "tiff-tiled", "webp-lossless-alpha", "gif-opaque", "gif-transparent",
    "bmp-rle8", "bmp-32-bit", "jpeg-baseline", "jpeg-progressive", "jpeg-grey", "jpeg-cmyk", "png-interlaced",
]


ROUNDED = {"ppm-16-bit", "pgm-plain-maxval-1000", "pam-grey-alpha-16-bit", "jpeg-cmyk"}


@pytest.mark.parametrize("case", CASES)
def test_converts_each_format_pixel_for_pixel(save_tool, tmp_path, case):
    source, expected, tga_type, reader = make(case, tmp_path)
    output = tmp_path / "out.tga"
    result = save_tool("--stamp", source, output)
    assert result.returncode == 0, result.stderr
    tga = tga_file.parse(output)
    assert tga.image_type == tga_type
    written = pillow_rgba(output)
    if case == "tiff-rgba-associated":
        # Stored as it came, and said to be associated.
        straight = imagemagick_rgba(source)
        assert tga.attributes_type == 4
        colour = written[..., :3].astype(int)
        alpha = written[..., 3:].astype(int)
        restored = np.where(alpha > 0, (colour * 255 + alpha // 2) // np.maximum(alpha, 1), 0)
        assert np.abs(restored - straight[..., :3].astype(int))[straight[..., 3] > 32].max() <= 8
        return
    independent = reader(source)
    # Samples scaled from another maxval, and CMYK turned into RGB, may round
    # either way in another reader.
    tolerance = 1 if case in ROUNDED else 0
    if expected is not None:
        np.testing.assert_array_equal(written, expected)
        assert np.abs(independent.astype(int) - expected.astype(int)).max() <= tolerance
    difference = np.abs(written.astype(int) - independent.astype(int))
    assert difference.max() <= tolerance, f"{(difference > tolerance).sum()} samples differ by up to {difference.max()}"
