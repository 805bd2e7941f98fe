"""TIFF read as the file says: the same image in every layout libtiff's
tools make (strips, separate planes, tiles, BigTIFF) gives the same TGA;
sample formats (signed integers, floats) read as stored; CMYK without
alpha; damaged colour maps refused; the Orientation tag reported and the
rows kept as stored; tiled size bombs cost what their data holds."""
import os
import struct
import subprocess
import zlib

import numpy as np
import pytest
from PIL import Image

import readers
import tga_file
from inputs import pattern
from peak_memory import measure
from test_bomb_memory import ceiling_mib

# TIFF field types
SHORT, LONG = 3, 4
WIDTH, HEIGHT, BITS, COMPRESSION, PHOTOMETRIC = 256, 257, 258, 259, 262
STRIP_OFFSETS, ORIENTATION, SAMPLES, ROWS_PER_STRIP, STRIP_BYTES = 273, 274, 277, 278, 279
PLANAR, COLOUR_MAP, TILE_WIDTH, TILE_LENGTH, TILE_OFFSETS, TILE_BYTES = 284, 320, 322, 323, 324, 325
EXTRA_SAMPLES, SAMPLE_FORMAT, INK_SET = 338, 339, 332
MINISBLACK, RGB, PALETTE, SEPARATED = 1, 2, 3, 5
UINT, INT, IEEEFP = 1, 2, 3


def packed(kind, values):
    return struct.pack("<%d%s" % (len(values), "H" if kind == SHORT else "I"), *values)


def tiff_bytes(entries, data, values_after_data=False):
    """A little-endian TIFF of one directory: `entries` are (tag, type,
    values), the strip or tile offsets among them all pointing at `data`.
    Values that do not fit an entry follow the directory, or the data."""
    entries = sorted(entries)
    directory_size = 2 + 12 * len(entries) + 4
    outside = sum(len(packed(kind, values)) for _, kind, values in entries if len(packed(kind, values)) > 4)
    data_at = 8 + directory_size + (0 if values_after_data else outside)
    values_at = 8 + directory_size + (len(data) if values_after_data else 0)
    directory, extra = struct.pack("<H", len(entries)), b""
    for tag, kind, values in entries:
        if tag in (STRIP_OFFSETS, TILE_OFFSETS):
            values = [data_at] * len(values)
        value = packed(kind, values)
        if len(value) > 4:
            directory += struct.pack("<HHII", tag, kind, len(values), values_at + len(extra))
            extra += value
        else:
            directory += struct.pack("<HHI", tag, kind, len(values)) + value.ljust(4, b"\0")
    head = b"II*\0" + struct.pack("<I", 8) + directory + b"\0\0\0\0"
    return head + (data + extra if values_after_data else extra + data)


def write_tiff(path, samples, photometric, sample_format=UINT, extra=(), colour_map=None, orientation=None):
    """An uncompressed strip TIFF of `samples` (height, width, count), of
    the numpy type's size and the given sample format."""
    height, width, count = samples.shape
    bits = samples.dtype.itemsize * 8
    entries = [(WIDTH, LONG, [width]), (HEIGHT, LONG, [height]), (BITS, SHORT, [bits] * count),
               (COMPRESSION, SHORT, [1]), (PHOTOMETRIC, SHORT, [photometric]), (SAMPLES, SHORT, [count]),
               (ROWS_PER_STRIP, LONG, [height]), (PLANAR, SHORT, [1]), (SAMPLE_FORMAT, SHORT, [sample_format] * count)]
    if extra:
        entries.append((EXTRA_SAMPLES, SHORT, list(extra)))
    if colour_map is not None:
        entries.append((COLOUR_MAP, SHORT, list(colour_map)))
    if orientation is not None:
        entries.append((ORIENTATION, SHORT, [orientation]))
    if photometric == SEPARATED:
        entries.append((INK_SET, SHORT, [1]))
    data = samples.astype(samples.dtype.newbyteorder("<")).tobytes()
    entries += [(STRIP_OFFSETS, LONG, [0]), (STRIP_BYTES, LONG, [len(data)])]
    path.write_bytes(tiff_bytes(entries, data, values_after_data=colour_map is not None))


def rgba_of(grey_or_colour, alpha=None):
    return readers._rgba(grey_or_colour if alpha is None else np.dstack([grey_or_colour, alpha]))


def save(save_tool, source, output, *options):
    result = save_tool(*options, source, output)
    assert result.returncode == 0, result.stderr
    return tga_file.parse(output), readers.pillow(output)


W, H = 37, 23


def source_image(kind, path):
    """A strip TIFF of `kind`; answers the pixels it holds, as RGBA."""
    rgb = pattern(W, H, 3, 5)
    grey = pattern(W, H, 1, 2)[..., 0]
    alpha = pattern(W, H, 4, 7)[..., 3]
    if kind == "grey-8":
        Image.fromarray(grey, "L").save(path)
        return rgba_of(grey)
    if kind == "grey-16":
        write_tiff(path, (grey.astype(np.uint16) * 257)[..., None], MINISBLACK)
        return rgba_of(grey)
    if kind == "grey-alpha":
        write_tiff(path, np.dstack([grey, alpha]), MINISBLACK, extra=[2])
        return rgba_of(grey, alpha)
    if kind == "palette-8":
        Image.fromarray(rgb, "RGB").quantize(30).save(path)
        return readers.pillow(path)
    if kind == "palette-4":
        Image.fromarray(rgb, "RGB").quantize(12).save(path, bits=4)
        subprocess.run(["tiffcp", "-c", "none", path, str(path) + ".4"], check=True)
        os.replace(str(path) + ".4", path)
        return readers.pillow(path)
    if kind == "bilevel":
        Image.fromarray(grey > 128).save(path)
        return rgba_of((grey > 128).astype(np.uint8) * 255)
    if kind == "rgb":
        Image.fromarray(rgb, "RGB").save(path)
        return rgba_of(rgb)
    if kind == "rgba-unassociated":
        write_tiff(path, np.dstack([rgb, alpha]), RGB, extra=[2])
        return rgba_of(rgb, alpha)
    if kind == "rgba-associated":
        premultiplied = (rgb.astype(int) * alpha[..., None] // 255).astype(np.uint8)
        write_tiff(path, np.dstack([premultiplied, alpha]), RGB, extra=[1])
        return rgba_of(premultiplied, alpha)
    raise ValueError(kind)


LAYOUTS = {
    "strips": ["-c", "none", "-r", "5"],
    "separate-planes": ["-c", "none", "-p", "separate", "-r", "5"],
    "separate-planes-lzw": ["-c", "lzw", "-p", "separate", "-r", "7"],
    "tiles-16": ["-c", "none", "-t", "-w", "16", "-l", "16"],
    "tiles-32-deflate": ["-c", "zip", "-t", "-w", "32", "-l", "32"],
    "tiles-separate": ["-c", "none", "-p", "separate", "-t", "-w", "16", "-l", "16"],
    "bigtiff": ["-8", "-c", "none"],
}
ONE_SAMPLE = {"grey-8", "grey-16", "palette-8", "palette-4", "bilevel"}
KINDS = ["grey-8", "grey-16", "grey-alpha", "palette-8", "palette-4", "bilevel", "rgb", "rgba-unassociated",
         "rgba-associated"]


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("kind", KINDS)
def test_every_layout_gives_the_same_image(save_tool, tmp_path, kind, layout):
    if "separate" in layout and kind in ONE_SAMPLE:
        pytest.skip("separate planes of one sample are its strips or tiles")
    plain = tmp_path / "plain.tif"
    expected = source_image(kind, plain)
    reference, reference_pixels = save(save_tool, plain, tmp_path / "plain.tga")
    np.testing.assert_array_equal(reference_pixels, expected)
    laid_out = tmp_path / "laid-out.tif"
    subprocess.run(["tiffcp", *LAYOUTS[layout], plain, laid_out], check=True)
    written, pixels = save(save_tool, laid_out, tmp_path / "out.tga")
    assert (written.image_type, written.depth, written.attributes_type) == \
        (reference.image_type, reference.depth, reference.attributes_type)
    assert written.data == reference.data
    np.testing.assert_array_equal(pixels, expected)
    # Another reader (OpenImageIO misreads 1-bit samples); palette entries
    # of 16 bits may round the other way.
    independent = (readers.pillow if kind == "bilevel" else readers.openimageio)(str(laid_out)).astype(int)
    assert np.abs(independent - expected).max() <= (1 if kind.startswith("palette") else 0)


def test_keeps_the_alpha_sample_among_several_extra_samples(save_tool, tmp_path):
    rgb = pattern(W, H, 3, 5)
    other, alpha = pattern(W, H, 4, 9)[..., 2], pattern(W, H, 4, 7)[..., 3]
    source = tmp_path / "in.tif"
    write_tiff(source, np.dstack([rgb, other, alpha]), RGB, extra=[0, 2])
    for layout in ([], ["-p", "separate"], ["-t", "-w", "16", "-l", "16"]):
        copy = tmp_path / "copy.tif"
        subprocess.run(["tiffcp", *layout, source, copy], check=True)
        written, pixels = save(save_tool, copy, tmp_path / "out.tga")
        assert (written.image_type, written.depth, written.attributes_type) == (2, 32, 3)
        np.testing.assert_array_equal(pixels, rgba_of(rgb, alpha))


def test_an_extra_sample_the_pixels_lack_is_no_alpha(save_tool, tmp_path):
    rgb = pattern(W, H, 3, 5)
    source = tmp_path / "in.tif"
    write_tiff(source, rgb, RGB, extra=[2])  # three samples, one said to be extra
    written, pixels = save(save_tool, source, tmp_path / "out.tga")
    assert written.depth == 24
    np.testing.assert_array_equal(pixels, rgba_of(rgb))


def float24(values):
    """libtiff's 24-bit floats: sign, a 7-bit exponent of bias 63 and a
    16-bit mantissa, little-endian."""
    out = bytearray()
    for value in values:
        if value == 0:
            out += b"\0\0\0"
            continue
        mantissa, exponent = np.frexp(abs(value))  # value = mantissa * 2**exponent, mantissa in [0.5, 1)
        bits = (0x800000 if value < 0 else 0) | (int(exponent) - 1 + 63) << 16 | int(round((mantissa * 2 - 1) * 65536))
        out += struct.pack("<I", bits)[:3]
    return bytes(out)


RAMP = np.array([0.0, 0.25, 0.5, 0.75, 1.0, -1.0, 2.0, 0.2])
RAMP_LEVELS = [0, 64, 128, 191, 255, 0, 255, 51]


@pytest.mark.parametrize("dtype", ["<f2", "<f4", "<f8", "float24"])
def test_reads_floats_clamped_to_0_and_1(save_tool, tmp_path, dtype):
    source = tmp_path / "in.tif"
    row = np.tile(RAMP, 4)
    if dtype == "float24":
        data = float24(row)
        entries = [(WIDTH, LONG, [len(row)]), (HEIGHT, LONG, [1]), (BITS, SHORT, [24]), (COMPRESSION, SHORT, [1]),
                   (PHOTOMETRIC, SHORT, [MINISBLACK]), (SAMPLES, SHORT, [1]), (ROWS_PER_STRIP, LONG, [1]),
                   (SAMPLE_FORMAT, SHORT, [IEEEFP]), (STRIP_OFFSETS, LONG, [0]), (STRIP_BYTES, LONG, [len(data)])]
        source.write_bytes(tiff_bytes(entries, data))
    else:
        write_tiff(source, row.astype(dtype).reshape(1, -1, 1), MINISBLACK, IEEEFP)
    written, pixels = save(save_tool, source, tmp_path / "out.tga")
    assert written.image_type == 3
    assert list(pixels[0, :8, 0]) == RAMP_LEVELS
    if dtype in ("<f2", "<f4"):
        independent = readers.imagemagick(str(source))[0, :8, 0].astype(int)
        assert np.abs(independent - RAMP_LEVELS).max() <= 1, independent


@pytest.mark.parametrize("dtype,offset", [("<i1", 128), ("<i2", 32768), ("<i4", 2 ** 31)])
def test_reads_signed_samples_offset_to_unsigned(save_tool, tmp_path, dtype, offset):
    info = np.iinfo(dtype)
    values = np.linspace(info.min, info.max, 40).astype(dtype)
    source = tmp_path / "in.tif"
    write_tiff(source, np.stack([values, values[::-1], values], axis=-1).reshape(1, 40, 3), RGB, INT)
    _, pixels = save(save_tool, source, tmp_path / "out.tga")
    unsigned = (values.astype(np.int64) + offset) >> (np.dtype(dtype).itemsize * 8 - 8)
    np.testing.assert_array_equal(pixels[0, :, 0], unsigned)
    np.testing.assert_array_equal(pixels[0, :, 1], unsigned[::-1])


def cmyk_of(rgb):
    """CMYK samples that turn exactly into `rgb`: no black."""
    return np.dstack([255 - rgb, np.zeros(rgb.shape[:2], np.uint8)])


@pytest.mark.parametrize("layout", [[], ["-t", "-w", "16", "-l", "16"], ["-p", "separate"]])
def test_cmyk_is_24_bit_without_alpha(save_tool, tmp_path, layout):
    rgb = pattern(W, H, 3, 5)
    plain = tmp_path / "plain.tif"
    write_tiff(plain, cmyk_of(rgb), SEPARATED)
    source = tmp_path / "in.tif"
    subprocess.run(["tiffcp", "-c", "none", *layout, plain, source], check=True)
    written, pixels = save(save_tool, source, tmp_path / "out.tga")
    assert (written.image_type, written.depth, written.attributes_type) == (2, 24, None)
    np.testing.assert_array_equal(pixels, rgba_of(rgb))
    assert np.abs(readers.imagemagick(str(source))[..., :3].astype(int) - rgb).max() <= 1


def test_refuses_a_palette_cut_inside_its_colour_map(save_tool, tmp_path):
    indices = (pattern(W, H, 1, 3) % 16).astype(np.uint8)
    colour_map = [(i * 4099) % 65536 for i in range(3 * 256)]
    whole = tmp_path / "whole.tif"
    write_tiff(whole, indices, PALETTE, colour_map=colour_map)
    assert save_tool(whole, tmp_path / "whole.tga").returncode == 0
    source = tmp_path / "in.tif"
    source.write_bytes(whole.read_bytes()[:-700])  # the pixels whole, the map cut
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 1, result.stderr
    assert "ColorMap" in result.stderr and not output.exists()


def orientation_options(save_tool):
    """Keeps the rows as stored where the program turns them by default."""
    help_text = save_tool("--help").stdout
    return ["--no-orient"] if "--no-orient" in help_text else []


@pytest.mark.parametrize("orientation", range(1, 9))
def test_reports_orientation_and_keeps_rows_as_stored_on_every_path(save_tool, tmp_path, orientation):
    rgb = pattern(W, H, 3, 5)
    strips = tmp_path / "strips.tif"
    write_tiff(strips, rgb, RGB, orientation=orientation)
    converted = tmp_path / "cmyk.tif"
    write_tiff(converted, cmyk_of(rgb), SEPARATED, orientation=orientation)
    tiles = tmp_path / "tiles.tif"
    subprocess.run(["tiffcp", "-t", "-w", "16", "-l", "16", strips, tiles], check=True)
    keep = orientation_options(save_tool)
    for source in (strips, converted, tiles):
        output = tmp_path / (source.stem + ".tga")
        result = save_tool("-v", *keep, source, output)
        assert result.returncode == 0, result.stderr
        assert ("orientation %d" % orientation in result.stdout) == (orientation != 1), result.stdout
        np.testing.assert_array_equal(readers.pillow(output), rgba_of(rgb))


def tiled_bomb(width, height, tile, samples):
    """A tiled, deflated TIFF header claiming `width` x `height`, every
    tile the same few bytes of the start of a stream."""
    tiles = ((width + tile - 1) // tile) * ((height + tile - 1) // tile)
    data = zlib.compress(b"\x80" * 10000)[:40]
    entries = [(WIDTH, LONG, [width]), (HEIGHT, LONG, [height]), (BITS, SHORT, [8] * samples),
               (COMPRESSION, SHORT, [8]), (PHOTOMETRIC, SHORT, [RGB if samples >= 3 else MINISBLACK]),
               (SAMPLES, SHORT, [samples]), (TILE_WIDTH, LONG, [tile]), (TILE_LENGTH, LONG, [tile]),
               (TILE_OFFSETS, LONG, [0] * tiles), (TILE_BYTES, LONG, [len(data)] * tiles)]
    if samples == 4:
        entries.append((EXTRA_SAMPLES, SHORT, [2]))
    return tiff_bytes(entries, data)


@pytest.mark.parametrize("tile,samples", [(16384, 4), (256, 4), (16384, 1), (1024, 3)])
def test_a_tiled_bomb_costs_what_its_data_holds(tmp_path, tile, samples):
    source = tmp_path / "bomb.tif"
    source.write_bytes(tiled_bomb(16384, 16384, tile, samples))
    assert tile < 16384 or len(source.read_bytes()) < 300
    output = tmp_path / "out.tga"
    status, stderr, peak = measure(source, output)
    assert status == 1, stderr
    assert len(stderr.strip().splitlines()) == 1 and str(source) in stderr, stderr
    assert peak < ceiling_mib(), f"{peak:.0f} MiB"
    assert not output.exists()


# --- tags that do not describe the samples; samples read natively


def strip_entries(width, height, bits, samples, photometric=None, extra=None, rows_per_strip=None):
    entries = [(WIDTH, LONG, [width]), (HEIGHT, LONG, [height]), (BITS, SHORT, [bits] * min(samples, 8)),
               (COMPRESSION, SHORT, [1]), (SAMPLES, SHORT, [samples]),
               (ROWS_PER_STRIP, LONG, [rows_per_strip or height])]
    if photometric is not None:
        entries.append((PHOTOMETRIC, SHORT, [photometric]))
    if extra is not None:
        entries.append((EXTRA_SAMPLES, SHORT, extra))
    return entries


def one_strip(entries, data):
    return tiff_bytes(entries + [(STRIP_OFFSETS, LONG, [0]), (STRIP_BYTES, LONG, [len(data)])], data)


def rows_per_strip_overflow():
    """Three strips of two rows each, stored last first with gaps, under a
    RowsPerStrip that claims one strip for all: libtiff ignores the byte
    counts then and reads the rows from the first offset on."""
    rows = [bytes([y * 16 + x for x in range(8)]) for y in range(6)]
    strips = [rows[i] + rows[i + 1] for i in range(0, 6, 2)]
    entries = strip_entries(8, 6, 8, 1, MINISBLACK, rows_per_strip=0x7fffffff)
    entries += [(STRIP_OFFSETS, LONG, [0, 0, 0]), (STRIP_BYTES, LONG, [16] * 3)]
    data = b"".join(strip + b"\x55" * 4 for strip in strips[::-1])
    out = bytearray(tiff_bytes(entries, data))
    data_at = len(out) - len(data)
    offsets_at = out.index(struct.pack("<III", data_at, data_at, data_at))
    struct.pack_into("<III", out, offsets_at, data_at + 40, data_at + 20, data_at)
    return bytes(out)


REFUSED_TAGS = {
    "no-photometric": (one_strip(strip_entries(8, 4, 8, 1), bytes(32)), "Photometric"),
    "grey-of-three-samples": (one_strip(strip_entries(8, 4, 8, 3, MINISBLACK), bytes(96)), "SamplesPerPixel"),
    "rgb-of-four-samples-no-extra": (one_strip(strip_entries(8, 4, 8, 4, RGB), bytes(128)), "SamplesPerPixel"),
    "fax-of-7-samples": (one_strip(strip_entries(8, 4, 1, 7, 0), bytes(28)), "SamplesPerPixel"),
    "fax-of-65535-samples": (one_strip(strip_entries(8, 4, 1, 65535, 0), bytes(64)), ""),
    "rows-per-strip-overflow": (rows_per_strip_overflow(), "StripByteCounts"),
}


@pytest.mark.parametrize("name", sorted(REFUSED_TAGS))
def test_refuses_tags_that_do_not_describe_the_samples(save_tool, tmp_path, name):
    data, phrase = REFUSED_TAGS[name]
    source = tmp_path / "in.tif"
    source.write_bytes(data)
    output = tmp_path / "out.tga"
    result = save_tool(source, output)
    assert result.returncode == 1 and phrase in result.stderr, result.stderr
    assert not output.exists()


def pack_bits(values, bits):
    """Samples packed from each byte's high bit, rows padded to bytes."""
    out = []
    for row in values:
        stream = "".join(format(int(v), f"0{bits}b") for v in row)
        stream += "0" * (-len(stream) % 8)
        out.append(int(stream, 2).to_bytes(len(stream) // 8, "big"))
    return b"".join(out)


@pytest.mark.parametrize("bits", [3, 5, 7, 12, 24])
def test_reads_unsigned_grey_of_any_width(save_tool, tmp_path, bits):
    values = np.random.default_rng(bits).integers(0, 1 << bits, (H, W), dtype=np.uint64)
    data = values.astype("<u4").view(np.uint8).reshape(H, W, 4)[..., :3].tobytes() if bits == 24 \
        else pack_bits(values, bits)
    source = tmp_path / "in.tif"
    source.write_bytes(one_strip(strip_entries(W, H, bits, 1, MINISBLACK), data))
    _, pixels = save(save_tool, source, tmp_path / "out.tga")
    expected = values >> (bits - 8) if bits > 8 else values * 255 // ((1 << bits) - 1)
    np.testing.assert_array_equal(pixels, rgba_of(expected.astype(np.uint8)))


@pytest.mark.parametrize("layout", [[], ["-t", "-w", "16", "-l", "16"]])
def test_reads_16_bit_cmyk(save_tool, tmp_path, layout):
    inks = np.random.default_rng(6).integers(0, 65536, (H, W, 4), dtype=np.uint64).astype(np.uint16)
    plain = tmp_path / "plain.tif"
    write_tiff(plain, inks, SEPARATED)
    source = tmp_path / "in.tif"
    subprocess.run(["tiffcp", "-c", "none", *layout, plain, source], check=True)
    written, pixels = save(save_tool, source, tmp_path / "out.tga")
    high = (inks >> 8).astype(int)
    left = 255 - high
    rgb = (left[..., :3] * left[..., 3:] + 127) // 255
    assert written.depth == 24
    np.testing.assert_array_equal(pixels, rgba_of(rgb.astype(np.uint8)))


def test_reads_a_palette_with_an_alpha_sample(save_tool, tmp_path):
    indices = (pattern(W, H, 1, 3)[..., 0] % 16).astype(np.uint8)
    alpha = pattern(W, H, 4, 7)[..., 3]
    colour_map = [(i * 4099) % 65536 for i in range(3 * 256)]
    source = tmp_path / "in.tif"
    write_tiff(source, np.dstack([indices, alpha]), PALETTE, extra=[2], colour_map=colour_map)
    written, pixels = save(save_tool, source, tmp_path / "out.tga")
    table = (np.array(colour_map).reshape(3, 256).T >> 8).astype(np.uint8)
    assert written.depth == 32
    np.testing.assert_array_equal(pixels, rgba_of(table[indices], alpha))


@pytest.mark.parametrize("tile_width,bits", [(4, 1), (4, 2), (12, 1), (6, 4)])
def test_sub_byte_tiles_of_any_width_are_placed_by_bits(save_tool, tmp_path, tile_width, bits):
    width, height, tile_length = 22, 9, 4
    values = np.random.default_rng(tile_width).integers(0, 1 << bits, (height, width), dtype=np.uint64)
    across, down = -(-width // tile_width), -(-height // tile_length)
    tiles = []
    for ty in range(down):
        for tx in range(across):
            block = np.zeros((tile_length, tile_width), np.uint64)
            part = values[ty * tile_length:(ty + 1) * tile_length, tx * tile_width:(tx + 1) * tile_width]
            block[:part.shape[0], :part.shape[1]] = part
            tiles.append(pack_bits(block, bits))
    entries = [(WIDTH, LONG, [width]), (HEIGHT, LONG, [height]), (BITS, SHORT, [bits]), (COMPRESSION, SHORT, [1]),
               (PHOTOMETRIC, SHORT, [MINISBLACK]), (SAMPLES, SHORT, [1]), (TILE_WIDTH, LONG, [tile_width]),
               (TILE_LENGTH, LONG, [tile_length]), (TILE_OFFSETS, LONG, [0] * len(tiles)),
               (TILE_BYTES, LONG, [len(tiles[0])] * len(tiles))]
    out = bytearray(tiff_bytes(entries, b"".join(tiles)))
    data_at = len(out) - len(tiles) * len(tiles[0])
    offsets_at = out.index(struct.pack("<II", data_at, data_at))
    struct.pack_into("<%dI" % len(tiles), out, offsets_at, *[data_at + i * len(tiles[0]) for i in range(len(tiles))])
    source = tmp_path / "in.tif"
    source.write_bytes(bytes(out))
    _, pixels = save(save_tool, source, tmp_path / "out.tga")
    np.testing.assert_array_equal(pixels, rgba_of((values * 255 // ((1 << bits) - 1)).astype(np.uint8)))


def test_reads_old_style_jpeg(save_tool, tmp_path):
    """Compression 6, the JPEG stream whole where JPEGInterchangeFormat
    says: libtiff's warning that the scheme is deprecated is no damage."""
    rgb = pattern(32, 16, 3, 5)
    stream = tmp_path / "in.jpg"
    Image.fromarray(rgb).save(stream, quality=95, subsampling=0)
    jpeg = stream.read_bytes()
    interchange, interchange_length = 513, 514
    entries = [(WIDTH, LONG, [32]), (HEIGHT, LONG, [16]), (BITS, SHORT, [8, 8, 8]), (COMPRESSION, SHORT, [6]),
               (PHOTOMETRIC, SHORT, [6]), (SAMPLES, SHORT, [3]), (ROWS_PER_STRIP, LONG, [16]),
               (STRIP_OFFSETS, LONG, [0]), (STRIP_BYTES, LONG, [len(jpeg)]), (interchange, LONG, [0]),
               (interchange_length, LONG, [len(jpeg)]), (530, SHORT, [1, 1])]
    data = bytearray(tiff_bytes(entries, jpeg))
    at = data.index(struct.pack("<HHI", interchange, LONG, 1))
    struct.pack_into("<I", data, at + 8, len(data) - len(jpeg))
    source = tmp_path / "in.tif"
    source.write_bytes(bytes(data))
    written, pixels = save(save_tool, source, tmp_path / "out.tga")
    assert written.depth == 24
    assert np.abs(pixels.astype(int) - readers.pillow(stream).astype(int)).max() <= 1


def test_reads_cmyk_with_alpha(save_tool, tmp_path):
    inks = np.random.default_rng(3).integers(0, 256, (H, W, 5), dtype=np.uint8)
    source = tmp_path / "in.tif"
    write_tiff(source, inks, SEPARATED, extra=[2])
    written, pixels = save(save_tool, source, tmp_path / "out.tga")
    left = 255 - inks.astype(int)
    rgb = (left[..., :3] * left[..., 3:4] + 127) // 255
    assert written.depth == 32
    np.testing.assert_array_equal(pixels, rgba_of(rgb.astype(np.uint8), inks[..., 4]))
