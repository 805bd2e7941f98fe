#!/usr/bin/env python3
"""Writes the fuzzer's starting corpus: the writer's test scenarios spelled in
the fuzzer's byte language (see host_calls_fuzzer.cpp)."""
import os

TAGS = ["NewSubfileType", "ImageWidth", "ImageLength", "BitsPerSample", "Compression",
        "PhotometricInterpretation", "Orientation", "SamplesPerPixel", "ColorMap", "ExtraSamples",
        "PrivateTag16891", "PrivateTag16892", "Gamma", "CompressionList"]
VALUES = [0, 1, 2, 3, 4, 5, 8, 16, 255, 256, 65535, 65536, -1]
CREATE, DESTROY, SET, GET, OPEN, ROW, CLOSE, ANALYZER = 0, 1, 2, 3, 4, 5, 7, 8


def op(kind, writer=0):
    return bytes([kind << 1 | writer])


def set_int(tag, value, writer=0):
    return op(SET, writer) + bytes([TAGS.index(tag), VALUES.index(value)])


def describe(width, height, samples, bits=8, writer=0):
    return b"".join(set_int(t, v, writer) for t, v in
                    [("ImageWidth", width), ("ImageLength", height), ("SamplesPerPixel", samples),
                     ("BitsPerSample", bits)])


def row(index_choice=1, writer=0):
    return op(ROW, writer) + bytes([index_choice])  # 0: index 0, 1: index 1


START = op(CREATE) + op(OPEN) + b"\x00"

SCENARIOS = {
    "true-colour-two-rows": b"\x00" + START + describe(3, 2, 3) + row(0) + row() + op(DESTROY),
    "alpha-with-stamp": b"\x00" + START + describe(4, 2, 4) + set_int("ExtraSamples", 2) + row(0) + row()
        + set_int("NewSubfileType", 1) + describe(2, 1, 4) + row(0) + op(DESTROY),
    "colour-map": b"\x00" + START + set_int("PhotometricInterpretation", 3) + set_int("BitsPerSample", 8)
        + op(SET) + bytes([TAGS.index("ColorMap"), 0x11]) + describe(5, 2, 1) + row(0) + row() + op(DESTROY),
    "gamma-and-close": b"\x00" + START + describe(2, 2, 1) + op(SET) + bytes([TAGS.index("Gamma"), 0])
        + op(CLOSE) + row(0) + op(CLOSE) + row() + op(DESTROY),
    # Once fixed in the writer: a width set after the header, no stamp asked for.
    "width-after-header": b"\x00" + START + describe(2, 2, 3) + row(0) + set_int("ImageWidth", 65535) + row()
        + op(DESTROY),
    # Once fixed in the writer: a refused first stamp row, then the host's
    # further stamp rows, sized for the stamp.
    "stamp-of-another-format": b"\x00" + START + describe(4, 1, 4) + row(0) + set_int("NewSubfileType", 1)
        + describe(2, 2, 1) + row(0) + row() + row() + op(DESTROY),
    "image-short-of-its-height": b"\x00" + START + describe(3, 4, 3) + row(0) + row() + op(DESTROY),
    "stamp-short-of-its-height": b"\x00" + START + describe(2, 1, 1) + row(0) + set_int("NewSubfileType", 1)
        + describe(1, 2, 1) + row(0) + op(DESTROY),
    "header-cut-short": b"\x02\x00\x05" + START + describe(3, 1, 3) + row(0) + row(0) + op(DESTROY),
    # Once fixed in the writer: the retry of a header cut short whose rewind
    # fails writes nothing; the next one rewinds and writes.
    "header-cut-short-rewind-fails": b"\x06\x00\x0a\x00" + START + describe(3, 1, 3) + row(4) + row(4) + row(4)
        + op(DESTROY),
    # Once fixed in the writer: the next row, a retry or not, goes over the
    # part of a row the stream took (rows filled with 4, 5 and 6).
    "row-cut-short-and-retried": b"\x02\x02\x03" + START + describe(2, 3, 3) + row(4) + row(5) + row(5) + row(6)
        + op(DESTROY),
    "row-cut-short-not-retried": b"\x02\x02\x01" + START + describe(2, 3, 1) + row(4) + row(5) + row(6)
        + op(DESTROY),
    "stamp-row-cut-short-and-retried": b"\x02\x04\x01" + START + describe(2, 1, 1) + row(4)
        + set_int("NewSubfileType", 1) + describe(2, 2, 1) + row(8) + row(8) + row(9) + op(DESTROY),
    # Once fixed in the writer: another stamp whose start failed takes no rows.
    "another-stamp-start-fails": b"\x04\x01" + START + describe(2, 1, 1) + row(4) + set_int("NewSubfileType", 1)
        + describe(1, 2, 1) + row(8) + row(12) + row(9) + op(DESTROY),
    # Once fixed in the writer: no second open behind the rows.
    "second-open": b"\x00" + START + describe(2, 2, 1) + row(4) + op(OPEN) + b"\x00" + row(5) + op(DESTROY),
    "two-writers": b"\x00" + START + op(CREATE, 1) + op(OPEN, 1) + b"\x00" + describe(1, 1, 1)
        + describe(2, 1, 3, writer=1) + row(0) + row(0, writer=1) + op(GET, 1) + bytes([9, 1])
        + op(ANALYZER) + b"\x00\x00\x00\x00\x00\x00\x01" + op(DESTROY, 1) + op(DESTROY),
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "host_calls")
    os.makedirs(folder, exist_ok=True)
    for name, data in SCENARIOS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
