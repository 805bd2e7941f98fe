"""Independent TGA readers, each answering an image as an array of 8-bit red,
green, blue, alpha, shaped (height, width, 4)."""
import os
import subprocess
import tempfile

import numpy as np
import OpenImageIO as oiio
from PIL import Image


class Unsupported(Exception):
    """The reader cannot represent this case."""


def _rgba(array):
    array = np.asarray(array, dtype=np.uint8)
    if array.ndim == 2:
        array = array[..., None]
    height, width, channels = array.shape
    out = np.full((height, width, 4), 255, dtype=np.uint8)
    if channels in (1, 2):
        out[..., :3] = array[..., :1]
        if channels == 2:
            out[..., 3] = array[..., 1]
    else:
        out[..., :channels] = array
    return out


def pillow(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"))


def imagemagick(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    width, height = map(int, size.stdout.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(height, width, 4)


def openimageio(path):
    config = oiio.ImageSpec()
    # Straight alpha as stored, rather than multiplied in on reading.
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(path, config)
    if image is None:
        raise AssertionError(oiio.geterror())
    try:
        layout = image.spec()
        pixels = image.read_image(0, 0, 0, layout.nchannels, "uint8")
        if pixels is None:
            raise AssertionError(image.geterror())
        return _rgba(pixels.reshape(layout.height, layout.width, layout.nchannels))
    finally:
        image.close()


def openimageio_metadata(path):
    """Gamma, alpha meaning and postage stamp as OpenImageIO reports them."""
    image = oiio.ImageInput.open(path)
    try:
        layout = image.spec()
        thumbnail = None
        if layout.getattribute("thumbnail_width"):
            buf = image.get_thumbnail()
            thumbnail = _rgba(buf.get_pixels(oiio.UINT8))
        return {
            "gamma": layout.getattribute("oiio:Gamma"),
            "alpha_type": layout.getattribute("targa:alpha_type"),
            "thumbnail": thumbnail,
        }
    finally:
        image.close()


def netpbm(path):
    with tempfile.TemporaryDirectory() as work:
        alpha_path = os.path.join(work, "alpha.pgm")
        colour = subprocess.run(["tgatoppm", "-alphaout=" + alpha_path, path], check=True, capture_output=True)
        colour_path = os.path.join(work, "colour.ppm")
        with open(colour_path, "wb") as out:
            out.write(colour.stdout)
        rgba = _rgba(np.asarray(Image.open(colour_path).convert("RGB")))
        # tgatoppm writes an alpha file for every image; only one whose header
        # gives attribute bits has an alpha channel.
        with open(path, "rb") as tga:
            alpha_bits = tga.read(18)[17] & 0x0F
        if alpha_bits:
            rgba[..., 3] = np.asarray(Image.open(alpha_path).convert("L"))
        return rgba


def stb_image(path):
    result = subprocess.run([os.environ["STB_DECODE"], path], capture_output=True)
    if result.returncode != 0:
        raise AssertionError(result.stderr.decode())
    header, _, pixels = result.stdout.partition(b"\n")
    width, height = map(int, header.split())
    return np.frombuffer(pixels, dtype=np.uint8).reshape(height, width, 4)


READERS = {
    "pillow": pillow,
    "imagemagick": imagemagick,
    "openimageio": openimageio,
    "netpbm": netpbm,
    "stb_image": stb_image,
}
