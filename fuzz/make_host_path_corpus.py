#!/usr/bin/env python3
"""Writes the host-path fuzzer's starting corpus: a small file of each format
and kind, behind the byte that picks its decoder and the options (see
host_path_fuzzer.cpp). Needs Pillow, heif-enc, avifenc and cjxl."""
import io
import os
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "interop"))
import icc_profiles  # noqa: E402

PNG, JPEG, TIFF, WEBP, GIF, PNM, BMP = range(7)
STAMP = 8
# The fuzzer picks a decoder by the byte modulo their count, 11: these
# bytes pick HEIF, AVIF, JPEG XL and TGA, with a stamp or without.
HEIF_STAMP, AVIF_STAMP, JXL_STAMP, TGA_STAMP, TGA = 29, 8, 9, 43, 21


def picture(mode, size=(9, 6)):
    image = Image.new("RGBA", size)
    image.putdata([(x * 28 % 256, y * 40 % 256, (x * y * 9) % 256, (x + y) * 20 % 256)
                   for y in range(size[1]) for x in range(size[0])])
    if mode == "P":
        return image.convert("RGB").quantize(7)
    return image.convert(mode)


def encoded(image, file_format, **options):
    out = io.BytesIO()
    image.save(out, file_format, **options)
    return out.getvalue()


def exif(orientation):
    block = Image.Exif()
    block[0x0112] = orientation
    return block.tobytes()


def animated_webp():
    frames = [picture("RGBA"), picture("RGB").convert("RGBA")]
    out = io.BytesIO()
    frames[0].save(out, "WEBP", save_all=True, append_images=frames[1:], lossless=True, exif=exif(3))
    return out.getvalue()


def gif_with_small_frame():
    data = bytearray(encoded(picture("P", (2, 2)), "GIF"))
    data[6:10] = bytes([40, 0, 30, 0])  # a screen larger than the frame
    return bytes(data)


def encoded_by(tool, image, suffix, *options):
    """The image encoded by a library's own encoder."""
    with tempfile.TemporaryDirectory() as folder:
        source, out = os.path.join(folder, "in.png"), os.path.join(folder, "out" + suffix)
        image.save(source)
        command = [tool, *options, source] + (["-o", out] if tool == "heif-enc" else [out])
        subprocess.run(command, check=True, capture_output=True)
        with open(out, "rb") as encoded_file:
            return encoded_file.read()


SEEDS = {
    "png-rgba": (PNG | STAMP, encoded(picture("RGBA"), "PNG")),
    "png-palette": (PNG, encoded(picture("P"), "PNG", bits=4)),
    "png-grey-interlaced": (PNG | STAMP | 0x40, encoded(picture("L"), "PNG", interlace=1)),
    "jpeg-rgb": (JPEG | STAMP, encoded(picture("RGB"), "JPEG")),
    "jpeg-progressive-grey": (JPEG | 0x10, encoded(picture("L"), "JPEG", progressive=True)),
    "jpeg-cmyk": (JPEG, encoded(picture("CMYK"), "JPEG")),
    "jpeg-exif": (JPEG, encoded(picture("RGB"), "JPEG", exif=exif(6))),
    "png-exif": (PNG, encoded(picture("RGB"), "PNG", exif=exif(8))),
    "webp-animated-exif": (WEBP, animated_webp()),
    "gif-small-frame": (GIF | STAMP, gif_with_small_frame()),
    "tiff-rgba": (TIFF | STAMP, encoded(picture("RGBA"), "TIFF")),
    "tiff-palette": (TIFF, encoded(picture("P"), "TIFF")),
    "tiff-bilevel": (TIFF | 0x20, encoded(picture("1"), "TIFF", compression="group4")),
    "tiff-float": (TIFF, encoded(picture("L").convert("F").point(lambda v: v / 200), "TIFF")),
    "tiff-cmyk": (TIFF | STAMP, encoded(picture("CMYK"), "TIFF")),
    "webp-alpha": (WEBP | STAMP, encoded(picture("RGBA"), "WEBP", lossless=True)),
    "gif-opaque": (GIF | STAMP, encoded(picture("P"), "GIF")),
    "gif-transparent": (GIF, encoded(picture("P"), "GIF", transparency=2)),
    "pnm-ppm": (PNM | STAMP, encoded(picture("RGB"), "PPM")),
    "pnm-pgm-plain": (PNM, b"P2\n3 2\n1000\n0 500 1000\n1 2 3\n"),
    "pnm-pam-alpha": (PNM | 0x80, b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                      + bytes(range(8))),
    "pnm-pam-cmyk-16-bit": (PNM, b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 1000\nTUPLTYPE CMYK\nENDHDR\n"
                            + bytes(range(0, 32, 2))),
    "png-display-p3": (PNG, encoded(picture("RGBA"), "PNG", icc_profile=icc_profiles.rgb_profile("Display P3"))),
    "jpeg-cmyk-profile": (JPEG, encoded(picture("CMYK"), "JPEG", icc_profile=icc_profiles.cmyk_profile(3))),
    "tiff-cmyk-profile": (TIFF, encoded(picture("CMYK"), "TIFF", icc_profile=icc_profiles.cmyk_profile(3))),
    "webp-adobe-rgb": (WEBP, encoded(picture("RGB"), "WEBP", icc_profile=icc_profiles.rgb_profile("Adobe RGB (1998)"))),
    "bmp-rgb": (BMP | STAMP, encoded(picture("RGB"), "BMP")),
    "bmp-palette": (BMP, encoded(picture("P"), "BMP")),
    # 2 x 1 pixels of 16 bits, ARGB 4444, in a BITMAPV4 header.
    "bmp-16-bit-alpha": (BMP, b"BM" + (130).to_bytes(4, "little") + bytes(4) + (122).to_bytes(4, "little")
                         + (108).to_bytes(4, "little") + (2).to_bytes(4, "little") + (1).to_bytes(4, "little")
                         + b"\1\0\x10\0\3\0\0\0" + bytes(20)
                         + bytes.fromhex("000f0000f00000000f00000000f00000") + b"BGRs" + bytes(48)
                         + bytes.fromhex("34f2a10f")),
    "heif-alpha": (HEIF_STAMP, encoded_by("heif-enc", picture("RGBA"), ".heic", "-q", "50")),
    "avif-turned": (AVIF_STAMP, encoded_by("avifenc", picture("RGBA"), ".avif", "-s", "10", "--irot", "1", "--imir", "0")),
    "jxl-alpha": (JXL_STAMP, encoded_by("cjxl", picture("RGBA"), ".jxl", "-d", "1")),
    "tga-rle-alpha": (TGA_STAMP, encoded(picture("RGBA"), "TGA", rle=True)),
    "tga-palette": (TGA, encoded(picture("P"), "TGA")),
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "host_path")
    os.makedirs(folder, exist_ok=True)
    for name, (choice, data) in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes([choice]) + data)
