"""Files damaged where the decoding library would only warn, or would not
look once the rows are done: each is refused as damaged, while the same file
undamaged converts to what an independent reader decodes."""
import os
import struct
import subprocess
import zlib

import numpy as np
import pytest
from PIL import Image

from inputs import pattern
from test_bad_inputs import assert_refused, png_chunk
from test_formats import pillow_rgba

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunks(data):
    """The chunks of a PNG as (type, data) pairs."""
    chunks, at = [], len(PNG_SIGNATURE)
    while at < len(data):
        size, kind = struct.unpack_from(">I4s", data, at)
        chunks.append((kind, data[at + 8:at + 8 + size]))
        at += 12 + size
    return chunks


def png_of(chunks):
    return PNG_SIGNATURE + b"".join(png_chunk(kind, body) for kind, body in chunks)


def palette_png(width=16, height=8, entries=4, transparency=None, index_past_palette=False):
    """A palette PNG whose indices cycle through its `entries` colours, one of
    them past the palette's end if asked."""
    indices = (np.arange(width * height).reshape(height, width) % entries).astype(np.uint8)
    if index_past_palette:
        indices[height // 2, width // 2] = entries + 3
    raw = b"".join(b"\0" + row.tobytes() for row in indices)
    palette = pattern(entries, 1, 3, 5)[0].tobytes()
    chunks = [(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)), (b"PLTE", palette)]
    if transparency is not None:
        chunks.append((b"tRNS", transparency))
    return png_of(chunks + [(b"IDAT", zlib.compress(raw)), (b"IEND", b"")])


def last_idat_damaged(data, part):
    """The PNG with its image data split so that the last IDAT holds only the
    zlib stream's Adler-32, which a decoder reads after the last row, and a
    bit flipped there: in the Adler-32 (the CRC made to match) or in the
    chunk's CRC."""
    chunks = png_chunks(data)
    stream = b"".join(body for kind, body in chunks if kind == b"IDAT")
    adler32 = stream[-4:]
    if part == "adler32":
        adler32 = adler32[:-1] + bytes([adler32[-1] ^ 0x10])
    out = png_of([chunk for chunk in chunks if chunk[0] not in (b"IDAT", b"IEND")]
                 + [(b"IDAT", stream[:-4]), (b"IDAT", adler32), (b"IEND", b"")])
    if part == "crc":
        crc_end = out.rindex(b"IEND") - 4
        out = out[:crc_end - 1] + bytes([out[crc_end - 1] ^ 0x10]) + out[crc_end:]
    return out


def renamed_chunk(data, kind, new_kind):
    """The PNG with one chunk's type damaged, its CRC left as it was."""
    at = data.index(kind)
    return data[:at] + new_kind + data[at + 4:]


def text_with_bad_crc_after_image(data):
    """The PNG with a text chunk whose CRC fails between its image data and
    its end."""
    text = png_chunk(b"tEXt", b"Comment\0note")
    end = data.rindex(b"IEND") - 4
    return data[:end] + text[:-4] + bytes(4) + data[end:]


def photo_png(tmp_path):
    source = tmp_path / "photo.png"
    Image.fromarray(pattern(64, 48, 3, 2), "RGB").save(source)
    return source.read_bytes()


def photo_jpeg(tmp_path):
    source = tmp_path / "photo.jpg"
    Image.fromarray(pattern(64, 48, 3, 2), "RGB").save(source, quality=90)
    return source.read_bytes()


def huffman_damaged(data):
    """The JPEG with a run of its entropy-coded data made all ones (stuffed
    0xff bytes): a code no Huffman table holds."""
    scan = data.index(b"\xff\xda")
    start = scan + 2 + struct.unpack_from(">H", data, scan + 2)[0] + 40
    return data[:start] + b"\xff\x00" * 8 + data[start + 16:]


def extraneous_bytes(data):
    """The JPEG with bytes that belong to no segment before its frame header."""
    frame = data.index(b"\xff\xc0")
    return data[:frame] + b"\x13\x37\x42" + data[frame:]


DAMAGES = {
    "png-last-idat-adler32": (photo_png, lambda data: last_idat_damaged(data, "adler32"), "data check"),
    "png-last-idat-crc": (photo_png, lambda data: last_idat_damaged(data, "crc"), "CRC"),
    "png-trns-name": (lambda _: palette_png(transparency=b"\x00\x80\xff"),
                      lambda data: renamed_chunk(data, b"tRNS", b"tRMS"), "CRC"),
    "png-text-crc-after-image": (photo_png, text_with_bad_crc_after_image, "CRC"),
    "png-index-past-palette": (lambda _: palette_png(), lambda _: palette_png(index_past_palette=True),
                               "palette"),
    "jpeg-bad-huffman-code": (photo_jpeg, huffman_damaged, "Huffman"),
}


@pytest.mark.parametrize("name", sorted(DAMAGES))
def test_refuses_damage_the_library_only_warns_about(save_tool, tmp_path, name):
    make, damage, phrase = DAMAGES[name]
    sound = make(tmp_path)
    source = tmp_path / ("sound.jpg" if name.startswith("jpeg") else "sound.png")
    source.write_bytes(sound)
    output = tmp_path / "sound.tga"
    result = save_tool(source, output)
    assert result.returncode == 0, result.stderr
    np.testing.assert_array_equal(pillow_rgba(output), pillow_rgba(source))

    damaged = tmp_path / source.name.replace("sound", "damaged")
    damaged.write_bytes(damage(sound))
    output = tmp_path / "damaged.tga"
    assert_refused(save_tool(damaged, output), damaged, output, phrase)



def without_iend(data):
    return data[:data.rindex(b"IEND") - 4]


def extra_compressed_data(data):
    """Bytes after the zlib stream's end, in its last IDAT."""
    chunks = png_chunks(data)
    stream = b"".join(body for kind, body in chunks if kind == b"IDAT")
    return png_of([chunk for chunk in chunks if chunk[0] not in (b"IDAT", b"IEND")]
                  + [(b"IDAT", stream + b"\x13\x37\x42\x00"), (b"IEND", b"")])


def idat_after_the_stream(data):
    at = data.rindex(b"IEND") - 4
    return data[:at] + png_chunk(b"IDAT", b"\x13\x37") + data[at:]


def extraneous_before_scan(data):
    """The JPEG with bytes that belong to no segment before its scan."""
    scan = data.index(b"\xff\xda")
    return data[:scan] + b"\x00" * 16 + data[scan:]


INTACT = {
    "png-extra-compressed-data": (photo_png, extra_compressed_data, None),
    "png-idat-after-the-stream": (photo_png, idat_after_the_stream, None),
    "png-no-iend": (photo_png, without_iend, "IEND"),
    "png-interlaced-no-iend": (lambda tmp_path: interlaced_png(tmp_path), without_iend, "IEND"),
    "jpeg-extraneous-bytes-before-frame": (photo_jpeg, extraneous_bytes, None),
    "jpeg-extraneous-bytes-before-scan": (photo_jpeg, extraneous_before_scan, None),
}


def interlaced_png(tmp_path):
    source = tmp_path / "interlaced.png"
    Image.fromarray(pattern(64, 48, 3, 2), "RGB").save(source, interlace=1)
    return source.read_bytes()


@pytest.mark.parametrize("name", sorted(INTACT))
def test_converts_what_breaks_only_the_container(save_tool, tmp_path, name):
    """Junk where no pixel lies, or an end marker missing after complete
    image data: converted, the pixels those of the intact file; a missing
    end said in one warning line (none under --quiet)."""
    make, damage, warning = INTACT[name]
    sound = make(tmp_path)
    suffix = ".jpg" if name.startswith("jpeg") else ".png"
    source = tmp_path / ("sound" + suffix)
    source.write_bytes(sound)
    assert save_tool(source, tmp_path / "sound.tga").returncode == 0
    damaged = tmp_path / ("damaged" + suffix)
    damaged.write_bytes(damage(sound))
    output = tmp_path / "damaged.tga"
    result = save_tool(damaged, output)
    assert result.returncode == 0, result.stderr
    np.testing.assert_array_equal(pillow_rgba(output), pillow_rgba(tmp_path / "sound.tga"))
    if warning is None:
        assert result.stderr == ""
    else:
        assert result.stderr.splitlines() == [f"tgawr-save: {damaged}: warning: the file ends without its {warning} chunk"]
        assert save_tool("--quiet", "--force", damaged, output).stderr == ""


def test_no_iend_with_the_image_data_cut_short_is_refused(save_tool, tmp_path):
    """The image data's last chunk (its Adler-32) missing as well."""
    data = last_idat_damaged(photo_png(tmp_path), "none")
    data = data[:data.rindex(b"IDAT") - 4]
    source = tmp_path / "in.png"
    source.write_bytes(data)
    output = tmp_path / "out.tga"
    assert_refused(save_tool(source, output), source, output, "truncated")


def test_an_arithmetic_jpeg_whose_scan_ends_early_is_refused(save_tool, tmp_path):
    """libjpeg fills an arithmetic-coded scan's missing rows with zeros,
    without a warning: a file whose height was doubled has its lower half
    made up."""
    sound = subprocess.run([os.environ["ARITHMETIC_JPEG"], "64", "48"], capture_output=True, check=True).stdout
    source = tmp_path / "sound.jpg"
    source.write_bytes(sound)
    result = save_tool(source, tmp_path / "sound.tga")
    assert result.returncode == 0, result.stderr
    frame = sound.index(b"\xff\xc9")  # SOF9: arithmetic, baseline
    taller = bytearray(sound)
    struct.pack_into(">H", taller, frame + 5, 96)
    damaged = tmp_path / "damaged.jpg"
    damaged.write_bytes(bytes(taller))
    output = tmp_path / "damaged.tga"
    assert_refused(save_tool(damaged, output), damaged, output, "ends before its last rows")
