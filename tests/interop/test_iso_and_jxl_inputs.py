"""HEIF, AVIF and JPEG XL inputs, made by the libraries' own encoders and
read back by their own decoders as the independent readers: each kind
converts to what they decode, within a step of rounding; HDR files and
damaged or hostile ones are refused with one line and no output."""
import os
import shutil
import struct
import subprocess

import numpy as np
import OpenImageIO as oiio
import pytest
from PIL import Image

import tga_file
from inputs import pattern, write_png16
from peak_memory import measure, sanitized
from test_bad_inputs import assert_refused
from test_formats import pillow_rgba

TOOLS = ["heif-enc", "heif-convert", "avifenc", "avifdec", "cjxl", "djxl"]
pytestmark = pytest.mark.skipif(any(shutil.which(tool) is None for tool in TOOLS),
                                reason="the HEIF, AVIF and JPEG XL tools are not installed")

WIDTH, HEIGHT = 64, 48


def run(*command):
    subprocess.run([str(part) for part in command], check=True, capture_output=True)


def sources(folder):
    """The PNGs the encoders start from: grey, RGB, RGBA, and 16-bit RGB."""
    rgb = pattern(WIDTH, HEIGHT, 3, 1)
    grey = pattern(WIDTH, HEIGHT, 1, 2)[..., 0]
    alpha = pattern(WIDTH, HEIGHT, 1, 3)[..., 0]
    Image.fromarray(rgb, "RGB").save(folder / "rgb.png")
    Image.fromarray(grey, "L").save(folder / "grey.png")
    Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save(folder / "rgba.png")
    wide = (rgb.astype(np.uint16) * 257) ^ (np.arange(WIDTH, dtype=np.uint16) * 37)[None, :, None]
    write_png16(folder / "rgb16.png", wide, 2)
    # With an EXIF orientation (the picture shown turned a quarter clockwise).
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.fromarray(rgb, "RGB").save(folder / "turned.jpg", exif=exif.tobytes(), quality=95)


# name: (encoder's command from source to output, source, what the output
# is: TGA image type and depth, reference decoder)
KINDS = {
    "heif-rgb": (["heif-enc", "-q", "90", "{src}", "-o", "{out}"], "rgb.png", (2, 24), "heif"),
    "heif-rgb-alpha-lossless": (["heif-enc", "-L", "-p", "chroma=444", "{src}", "-o", "{out}"], "rgba.png", (2, 32),
                                "heif"),
    "heif-10-bit": (["heif-enc", "-q", "90", "-b", "10", "{src}", "-o", "{out}"], "rgb16.png", (2, 24), "heif"),
    "heif-12-bit": (["heif-enc", "-q", "90", "-b", "12", "{src}", "-o", "{out}"], "rgb16.png", (2, 24), "heif"),
    "avif-420": (["avifenc", "-s", "8", "{src}", "{out}"], "rgb.png", (2, 24), "avif"),
    "avif-444-lossless": (["avifenc", "-s", "8", "-l", "{src}", "{out}"], "rgb.png", (2, 24), "avif"),
    "avif-grey": (["avifenc", "-s", "8", "-y", "400", "{src}", "{out}"], "grey.png", (3, 8), "avif"),
    "avif-alpha": (["avifenc", "-s", "8", "{src}", "{out}"], "rgba.png", (2, 32), "avif"),
    "avif-10-bit": (["avifenc", "-s", "8", "-d", "10", "{src}", "{out}"], "rgb16.png", (2, 24), "avif"),
    "avif-12-bit-422": (["avifenc", "-s", "8", "-d", "12", "-y", "422", "{src}", "{out}"], "rgb16.png", (2, 24),
                        "avif"),
    "jxl-lossy": (["cjxl", "-d", "1", "{src}", "{out}"], "rgb.png", (2, 24), "jxl"),
    "jxl-lossless-alpha": (["cjxl", "-d", "0", "{src}", "{out}"], "rgba.png", (2, 32), "jxl"),
    "jxl-grey": (["cjxl", "-d", "0", "{src}", "{out}"], "grey.png", (3, 8), "jxl"),
    "jxl-16-bit": (["cjxl", "-d", "0", "{src}", "{out}"], "rgb16.png", (2, 24), "jxl"),
    "jxl-from-jpeg-turned": (["cjxl", "{src}", "{out}"], "turned.jpg", (2, 24), "jxl"),
}
SUFFIX = {"heif": ".heic", "avif": ".avif", "jxl": ".jxl"}


def encode(folder, name):
    command, source, _, family = KINDS[name]
    sources(folder)
    out = folder / (name + SUFFIX[family])
    run(*[part.format(src=folder / source, out=out) for part in command])
    return out


def rounded_rgba(png):
    """A PNG of 8 or 16-bit samples as 8-bit RGBA, rounded."""
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)  # as stored
    image = oiio.ImageInput.open(str(png), config)
    try:
        layout = image.spec()
        pixels = image.read_image(0, 0, 0, layout.nchannels, "uint16").astype(np.uint32)
    finally:
        image.close()
    pixels = ((pixels * 255 + 32767) // 65535).astype(np.uint8).reshape(layout.height, layout.width, -1)
    if pixels.shape[2] < 3:
        pixels = np.concatenate([np.repeat(pixels[..., :1], 3, axis=2), pixels[..., 1:]], axis=2)
    if pixels.shape[2] == 3:
        pixels = np.dstack([pixels, np.full(pixels.shape[:2], 255, np.uint8)])
    return pixels


def reference(path, family, folder):
    """What the format's own tool decodes (16 bits a sample where it is
    wider than 8), as 8-bit RGBA."""
    png = folder / "reference.png"
    if family == "heif":
        run("heif-convert", path, png)
    elif family == "avif":
        # Chroma from its nearest sample, as tgawr-save upsamples it.
        run("avifdec", "-u", "nearest", "-d", "16", path, png)
    else:
        run("djxl", path, png)
    return rounded_rgba(png)


def assert_close(got, expected, tolerance=1):
    assert got.shape == expected.shape
    difference = np.abs(got.astype(int) - expected.astype(int))
    assert difference.max() <= tolerance, np.argwhere(difference > tolerance)[:5]


@pytest.mark.parametrize("name", KINDS)
def test_each_kind_converts_to_what_its_own_decoder_decodes(save_tool, tmp_path, name):
    path = encode(tmp_path, name)
    out = tmp_path / "out.tga"
    result = save_tool(path, out)
    assert result.returncode == 0, result.stderr
    tga = tga_file.parse(out)
    assert (tga.image_type, tga.depth) == KINDS[name][2]
    # libavif turns 10-bit samples into 8 through libyuv, whose
    # coefficients are rounded to fewer bits.
    tolerance = 2 if name == "avif-10-bit" else 1
    assert_close(pillow_rgba(out), reference(path, KINDS[name][3], tmp_path), tolerance)


# irot angle and imir mode; each as libheif, an independent reader of AVIF,
# shows it.
@pytest.mark.parametrize("irot, imir", [(1, None), (2, None), (3, None), (None, 0), (None, 1), (1, 0), (3, 1)])
def test_avif_turned_by_its_irot_and_imir(save_tool, tmp_path, irot, imir):
    sources(tmp_path)
    path = tmp_path / "turned.avif"
    options = (["--irot", irot] if irot is not None else []) + (["--imir", imir] if imir is not None else [])
    run("avifenc", "-s", "8", "-l", *options, tmp_path / "rgb.png", path)
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    shown = tmp_path / "shown.png"
    run("heif-convert", path, shown)
    assert_close(pillow_rgba(out), pillow_rgba(shown))
    # --no-orient keeps the rows as stored.
    assert save_tool("--no-orient", "--force", path, out).returncode == 0
    assert_close(pillow_rgba(out)[..., :3], pattern(WIDTH, HEIGHT, 3, 1))


@pytest.mark.parametrize("irot", [None, 1])
def test_avif_shows_its_clean_aperture_before_turning(save_tool, tmp_path, irot):
    sources(tmp_path)
    path = tmp_path / "cropped.avif"
    run("avifenc", "-s", "8", "-l", "--crop", "4,2,51,33", *(["--irot", irot] if irot else []),
        tmp_path / "rgb.png", path)
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    shown = tmp_path / "shown.png"
    run("heif-convert", path, shown)
    assert_close(pillow_rgba(out), pillow_rgba(shown), 0)
    assert pillow_rgba(out).shape[:2] == ((51, 33) if irot else (33, 51))


def test_avif_clean_aperture_outside_the_picture_shows_it_whole_with_a_warning(save_tool, tmp_path):
    sources(tmp_path)
    path = tmp_path / "cropped.avif"
    run("avifenc", "-s", "8", "-l", "--crop", "4,2,51,33", tmp_path / "rgb.png", path)
    data = bytearray(path.read_bytes())
    at = data.find(b"clap") + 4
    struct.pack_into(">I", data, at, 1000)  # its width's numerator
    path.write_bytes(data)
    out = tmp_path / "out.tga"
    result = save_tool(path, out)
    assert result.returncode == 0
    assert result.stderr.startswith(f"tgawr-save: {path}: warning: its clean aperture is not valid ("), result.stderr
    assert_close(pillow_rgba(out)[..., :3], pattern(WIDTH, HEIGHT, 3, 1))


def test_avif_exif_orientation_beside_irot_turns_once(save_tool, tmp_path):
    """avifenc records a JPEG's EXIF orientation both as EXIF and as irot."""
    sources(tmp_path)
    path = tmp_path / "turned.avif"
    run("avifenc", "-s", "8", tmp_path / "turned.jpg", path)
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    assert tga_file.parse(out).width == HEIGHT


@pytest.mark.parametrize("name", ["heif-rgb", "avif-420", "jxl-lossy"])
def test_threads_and_batches_give_the_same_pixels(save_tool, tmp_path, name):
    path = encode(tmp_path, name)
    outputs = []
    for jobs in ("1", "8"):
        folder = tmp_path / f"j{jobs}"
        folder.mkdir()
        assert save_tool("-j", jobs, "--out-dir", folder, path, tmp_path / "rgb.png").returncode == 0
        outputs.append((folder / (name + ".tga")).read_bytes())
    assert outputs[0] == outputs[1]


def test_avif_premultiplied_alpha_is_said_so(save_tool, tmp_path):
    sources(tmp_path)
    path = tmp_path / "premultiplied.avif"
    run("avifenc", "-s", "8", "-l", "-p", tmp_path / "rgba.png", path)
    result = save_tool("-v", path, tmp_path / "out.tga")
    assert result.returncode == 0, result.stderr
    assert "alpha associated" in result.stdout


@pytest.mark.parametrize("family, transfer", [("avif", "PQ"), ("avif", "HLG"), ("jxl", "PQ"), ("jxl", "HLG")])
def test_hdr_refused(save_tool, tmp_path, family, transfer):
    sources(tmp_path)
    number = {"PQ": 16, "HLG": 18}[transfer]
    path = tmp_path / ("hdr" + SUFFIX[family])
    source = tmp_path / "rgb16.png"
    if family == "avif":
        run("avifenc", "-s", "8", "-d", "10", "--cicp", f"9/{number}/9", source, path)
    else:
        run("cjxl", "-d", "0", "-x", f"color_space=RGB_D65_202_Rel_{'PeQ' if transfer == 'PQ' else 'HLG'}",
            source, path)
    out = tmp_path / "out.tga"
    assert_refused(save_tool(path, out), str(path), out, f"HDR ({transfer}) image: no 8-bit rendering")


def damaged_variants(data):
    """Truncations at many points, and single bits flipped across the file."""
    cuts = sorted({max(1, len(data) * k // 20) for k in range(1, 20)} | {12, 40, len(data) - 1})
    flips = sorted({len(data) * k // 31 for k in range(1, 31)})
    return ([("cut", at, data[:at]) for at in cuts],
            [("flip", at, data[:at] + bytes([data[at] ^ 0x10]) + data[at + 1:]) for at in flips])


@pytest.mark.parametrize("name", ["heif-rgb-alpha-lossless", "avif-alpha", "jxl-lossless-alpha", "jxl-lossy"])
def test_damaged_files_refused_in_bounded_memory(tmp_path, name):
    data = encode(tmp_path, name).read_bytes()
    truncations, flips = damaged_variants(data)
    out = tmp_path / "out.tga"
    ceiling = 200 + (400 if sanitized() else 0)
    for kind, at, damaged in truncations + flips:
        path = tmp_path / f"damaged{SUFFIX[KINDS[name][3]]}"
        path.write_bytes(damaged)
        status, errors, peak = measure(path, out)
        assert peak < ceiling, (kind, at, peak)
        lines = errors.strip().splitlines()
        if kind == "cut" or status != 0:
            # A flip in coded pixels may decode to other pixels: only a
            # refusal is checked, and that nothing broke.
            assert status == 1 and len(lines) == 1 and lines[0].startswith(f"tgawr-save: {path}: "), (kind, at, errors)
            assert not out.exists(), (kind, at)
        else:
            assert out.exists()
            os.remove(out)


def with_ispe(data, width, height):
    """The file with every ispe property claiming `width` x `height`."""
    data = bytearray(data)
    at = data.find(b"ispe")
    assert at > 0
    while at > 0:
        struct.pack_into(">II", data, at + 8, width, height)
        at = data.find(b"ispe", at + 4)
    return bytes(data)


@pytest.mark.parametrize("name", ["heif-rgb", "avif-420"])
def test_dimension_bomb_refused_before_allocation(tmp_path, name):
    path = tmp_path / ("bomb" + SUFFIX[KINDS[name][3]])
    path.write_bytes(with_ispe(encode(tmp_path, name).read_bytes(), 100000, 100000))
    out = tmp_path / "out.tga"
    status, errors, peak = measure(path, out)
    assert status == 1 and len(errors.strip().splitlines()) == 1, errors
    assert peak < 100 + (100 if sanitized() else 0)
    assert not out.exists()


@pytest.mark.parametrize("name", ["heif-rgb", "avif-420", "jxl-lossy"])
def test_pixel_limit(save_tool, tmp_path, name):
    path = encode(tmp_path, name)
    out = tmp_path / "out.tga"
    assert_refused(save_tool("--max-pixels", 1000, path, out), str(path), out, "--max-pixels")


def test_jxl_first_frame_of_an_animation(save_tool, tmp_path):
    frames = [Image.fromarray(pattern(WIDTH, HEIGHT, 3, shift), "RGB") for shift in (1, 4, 7)]
    gif = tmp_path / "animated.gif"
    frames[0].save(gif, save_all=True, append_images=frames[1:], duration=100, loop=0)
    path = tmp_path / "animated.jxl"
    run("cjxl", "-d", "0", gif, path)
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    with Image.open(gif) as first:
        assert_close(pillow_rgba(out), np.asarray(first.convert("RGBA")), 0)


def test_avif_first_frame_of_a_sequence(save_tool, tmp_path):
    """avifenc makes a sequence of its inputs, lossless here."""
    frames = []
    for shift in (1, 4, 7):
        frames.append(tmp_path / f"frame{shift}.png")
        Image.fromarray(pattern(WIDTH, HEIGHT, 3, shift), "RGB").save(frames[-1])
    path = tmp_path / "sequence.avif"
    run("avifenc", "-s", "8", "-l", *frames, path)
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    assert_close(pillow_rgba(out)[..., :3], pattern(WIDTH, HEIGHT, 3, 1), 0)


def boxes(data, start, end):
    """The boxes between `start` and `end`, as (type, start, end)."""
    found, at = [], start
    while at + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, at)
        found.append((kind, at, at + size))
        at += size
    return found


def box(data, kind, start=0, end=None, header=8):
    """The first box of `kind` among those inside [start, end)."""
    return next(b for b in boxes(data, start + header if start else 0, len(data) if end is None else end)
                if b[0] == kind)


def with_property(data, prop):
    """The HEIF file with the property box `prop` given to its primary item:
    appended to ipco, associated in ipma, the boxes around them grown and
    the item offsets that iloc records moved past what was inserted."""
    data = bytearray(data)
    _, meta, meta_end = box(data, b"meta")
    inside = lambda kind, outer: box(data, kind, outer[1], outer[2], 12 if outer[0] == b"meta" else 8)
    meta_box = (b"meta", meta, meta_end)
    pitm = inside(b"pitm", meta_box)
    primary = struct.unpack_from(">H", data, pitm[1] + 12)[0]
    iprp = inside(b"iprp", meta_box)
    ipco = inside(b"ipco", iprp)
    ipma = inside(b"ipma", iprp)
    count = len(boxes(data, ipco[1] + 8, ipco[2]))
    # One association a byte: ipma version 0, flags 0.
    at = ipma[1] + 16
    for _ in range(struct.unpack_from(">I", data, ipma[1] + 12)[0]):
        item, associations = struct.unpack_from(">HB", data, at)
        if item == primary:
            data[at + 2] = associations + 1
            data[at + 3 + associations:at + 3 + associations] = bytes([0x80 | (count + 1)])
            break
        at += 3 + associations
    data[ipco[2]:ipco[2]] = prop
    grown = len(prop) + 1
    for start in (meta, iprp[1]):
        struct.pack_into(">I", data, start, struct.unpack_from(">I", data, start)[0] + grown)
    struct.pack_into(">I", data, ipco[1], ipco[2] - ipco[1] + len(prop))
    ipma_start = ipma[1] + len(prop)
    struct.pack_into(">I", data, ipma_start, ipma[2] - ipma[1] + 1)
    # iloc, version 0 or 1, offsets of 4 bytes: each item's base offset
    # moved, or its extents' where it has none.
    iloc = inside(b"iloc", (b"meta", meta, meta_end + grown))
    version = data[iloc[1] + 8]
    offset_size, length_size = data[iloc[1] + 12] >> 4, data[iloc[1] + 12] & 15
    base_size, index_size = data[iloc[1] + 13] >> 4, data[iloc[1] + 13] & 15 if version else 0
    assert offset_size == 4 and base_size in (0, 4) and index_size == 0

    def move(at):
        struct.pack_into(">I", data, at, struct.unpack_from(">I", data, at)[0] + grown)

    at = iloc[1] + 16
    for _ in range(struct.unpack_from(">H", data, iloc[1] + 14)[0]):
        # Offsets into the file, not into idat (construction method 1).
        in_file = not version or data[at + 3] & 15 == 0
        at += 2 + (2 if version else 0) + 2
        base = struct.unpack_from(">I", data, at)[0] if base_size else 0
        if base and in_file:
            move(at)
        at += base_size
        extents = struct.unpack_from(">H", data, at)[0]
        at += 2
        for _ in range(extents):
            if not base and in_file:
                move(at)
            at += 4 + length_size
    return bytes(data)


def nclx(primaries, transfer, matrix):
    return struct.pack(">I4s4sHHHB", 19, b"colr", b"nclx", primaries, transfer, matrix, 0x80)


@pytest.mark.parametrize("transfer", ["PQ", "HLG"])
def test_heif_hdr_refused_by_its_nclx(save_tool, tmp_path, transfer):
    """Debian's heif-enc records no colr box: one is added to its file."""
    path = tmp_path / "hdr.heic"
    path.write_bytes(with_property(encode(tmp_path, "heif-10-bit").read_bytes(),
                                   nclx(9, {"PQ": 16, "HLG": 18}[transfer], 9)))
    out = tmp_path / "out.tga"
    assert_refused(save_tool(path, out), str(path), out, f"HDR ({transfer}) image: no 8-bit rendering")
    # The same file with an SDR transfer converts.
    path.write_bytes(with_property(encode(tmp_path, "heif-10-bit").read_bytes(), nclx(1, 13, 6)))
    assert save_tool(path, out).returncode == 0


def test_heif_nclx_of_numbers_libheif_does_not_know_is_taken_as_srgb(save_tool, tmp_path):
    """libheif answers an error for them, yet hands out what it made: under
    the sanitizers a leak of it fails the run."""
    source = encode(tmp_path, "heif-rgb")
    path = tmp_path / "odd-nclx.heic"
    path.write_bytes(with_property(source.read_bytes(), nclx(1, 13, 65465)))
    plain, odd = tmp_path / "plain.tga", tmp_path / "odd.tga"
    assert save_tool(source, plain).returncode == 0
    result = save_tool(path, odd)
    assert result.returncode == 0, result.stderr
    assert odd.read_bytes() == plain.read_bytes()


@pytest.mark.parametrize("irot, imir", [(1, None), (3, None), (None, 0), (None, 1)])
def test_heif_turned_by_its_irot_and_imir(save_tool, tmp_path, irot, imir):
    data = encode(tmp_path, "heif-rgb").read_bytes()
    if irot is not None:
        data = with_property(data, struct.pack(">I4sB", 9, b"irot", irot))
    if imir is not None:
        data = with_property(data, struct.pack(">I4sB", 9, b"imir", imir))
    path = tmp_path / "turned.heic"
    path.write_bytes(data)
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    shown = tmp_path / "shown.png"
    run("heif-convert", path, shown)
    expected = pillow_rgba(shown)
    assert expected.shape[:2] == ((WIDTH, HEIGHT) if irot in (1, 3) else (HEIGHT, WIDTH))
    assert_close(pillow_rgba(out), expected, 0)
    assert save_tool("--no-orient", "--force", path, out).returncode == 0
    assert_close(pillow_rgba(out), reference(tmp_path / "heif-rgb.heic", "heif", tmp_path), 0)


def test_heif_primary_image_of_several(save_tool, tmp_path):
    """heif-enc makes the first of its inputs the primary image."""
    sources(tmp_path)
    several, alone = tmp_path / "several.heic", tmp_path / "alone.heic"
    run("heif-enc", "-q", "90", tmp_path / "rgb.png", tmp_path / "grey.png", "-o", several)
    run("heif-enc", "-q", "90", tmp_path / "rgb.png", "-o", alone)
    outputs = [tmp_path / "several.tga", tmp_path / "alone.tga"]
    assert save_tool(several, outputs[0]).returncode == 0
    assert save_tool(alone, outputs[1]).returncode == 0
    assert outputs[0].read_bytes() == outputs[1].read_bytes()


def test_heif_wavefronts_decoded_on_threads_as_on_one(save_tool, tmp_path):
    """x265 codes the rows of 64 x 64 blocks in wavefronts, which libde265
    decodes on several threads at once: here six rows."""
    source, path = tmp_path / "large.png", tmp_path / "large.heic"
    Image.fromarray(pattern(512, 384, 3, 5), "RGB").save(source)
    run("heif-enc", "-q", "90", source, "-o", path)
    outputs = [tmp_path / "one.tga", tmp_path / "many.tga"]
    assert save_tool("-j", "1", path, outputs[0]).returncode == 0
    assert save_tool("-j", "8", path, outputs[1]).returncode == 0
    assert outputs[0].read_bytes() == outputs[1].read_bytes()
    assert_close(pillow_rgba(outputs[1]), reference(path, "heif", tmp_path))


def test_heif_grey_stays_grey(save_tool, tmp_path):
    """heif-enc codes a grey PNG as a 4:0:0 picture (as one tile of a grid
    when it is smaller than 65 x 65, whose grey libheif cannot tell)."""
    source, path = tmp_path / "grey.png", tmp_path / "grey.heic"
    Image.fromarray(pattern(256, 192, 1, 2)[..., 0], "L").save(source)
    run("heif-enc", "-q", "90", source, "-o", path)
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    tga = tga_file.parse(out)
    assert (tga.image_type, tga.depth) == (3, 8)
    assert_close(pillow_rgba(out), reference(path, "heif", tmp_path))


def test_heif_hdr_refused_by_the_vui_of_its_hevc_stream(save_tool, tmp_path):
    """A file without a colr box, its transfer told by the stream alone."""
    source, path = tmp_path / "large.png", tmp_path / "pq.heic"
    Image.fromarray(pattern(256, 192, 3, 5), "RGB").save(source)
    run("heif-enc", "-q", "90", "-p", "x265:transfer=smpte2084", "-p", "x265:colorprim=bt2020", source, "-o", path)
    out = tmp_path / "out.tga"
    assert_refused(save_tool(path, out), str(path), out, "HDR (PQ) image: no 8-bit rendering")


def test_heif_damaged_hevc_data_refused_though_the_container_is_sound(save_tool, tmp_path):
    """libde265 decodes damaged slices into a picture of grey blocks with a
    warning, which heif-convert writes out."""
    data = bytearray(encode(tmp_path, "heif-rgb").read_bytes())
    half = (data.find(b"mdat") + len(data)) // 2
    data[half:] = bytes(len(data) - half)
    path = tmp_path / "damaged.heic"
    path.write_bytes(data)
    run("heif-convert", path, tmp_path / "shown.png")
    out = tmp_path / "out.tga"
    assert_refused(save_tool(path, out), str(path), out, "the HEVC data is damaged")


def test_jxl_orientation_applied_by_libjxl_unless_kept_as_stored(save_tool, tmp_path):
    """cjxl keeps a JPEG's EXIF orientation as the codestream's."""
    path = encode(tmp_path, "jxl-from-jpeg-turned")
    out = tmp_path / "out.tga"
    assert save_tool(path, out).returncode == 0
    shown = pillow_rgba(out)
    assert shown.shape[:2] == (WIDTH, HEIGHT)
    assert save_tool("--no-orient", "--force", path, out).returncode == 0
    # Orientation 6: shown turned a quarter clockwise from the rows stored.
    assert np.array_equal(pillow_rgba(out), np.rot90(shown, 1))
