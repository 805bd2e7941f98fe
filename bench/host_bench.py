#!/usr/bin/env python3
"""Times tgawr-save on photograph-like inputs, 4000 x 3000, one of each
format, against GraphicsMagick's `gm convert` and against the floor (the
format's library alone decoding the rows, then a cp of the output); medians of interleaved
repeats, every output on a tmpfs; the peak memory of tgawr-save and gm on
the HEIF, AVIF and JPEG XL files. Then --stamp's extra cost on the JPEG, the
JPEG tagged Display P3 (converted to sRGB) against the same untagged, what
a tiny PNG's sRGB profile costs (found sRGB, so not converted), the peak
memory on the BMP, and batches of PPM, PNG and JPEG files converted to
memory with one job and with one a processor. Prints the figures.

    host_bench.py BUILD_BIN WORK_DIR [REPEATS]
"""
import os
import shutil
import struct
import zlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "interop"))
import icc_profiles  # noqa: E402
from inputs import _chunk  # noqa: E402

WIDTH, HEIGHT = 4000, 3000
# Enough files that a batch at one job a processor lasts far longer than
# starting the program.
BATCH_FILES, BATCH_WIDTH, BATCH_HEIGHT = 480, 1024, 768
FORMATS = ["png", "jpeg", "tiff", "ppm", "bmp", "heif", "avif", "jxl", "tga",
           "png16", "png-interlaced", "tiff16", "tiff-deflate", "webp-lossless"]
# Where gm's name for a format is not the file's suffix.
GM_PREFIX = {"heif": "heic:", "avif": "avif:", "jxl": "jxl:", "tga": "tga:", "png16": "png:",
             "png-interlaced": "png:", "tiff16": "tif:", "tiff-deflate": "tif:", "webp-lossless": "webp:"}
# The floor program of a kind of file, where it is not the kind's own.
FLOOR = {"png16": "png", "png-interlaced": "png", "tiff16": "tiff", "tiff-deflate": "tiff", "webp-lossless": "webp"}
ICONS, ICON_SIDE = 2000, 64


def run(command, quiet=False):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL if quiet else None)


def timed(command):
    start = time.perf_counter()
    run(command)
    return time.perf_counter() - start


def make_inputs(tools, work, name, width, height, formats=FORMATS):
    """The photograph in each format: PNG (zlib's default level) and JPEG
    (quality 90) written by our generator, uncompressed TIFF, BMP and TGA
    by gm from the same pixels, and HEIF, AVIF and JPEG XL by the libraries'
    own encoders (HEVC quality 90, AV1 4:2:0 at speed 8, JPEG XL distance 1);
    then by gm 16-bit and interlaced PNG, 16-bit and deflate TIFF, and
    lossless WebP."""
    paths = {fmt: os.path.join(work, f"{name}.{fmt}") for fmt in formats}
    if all(os.path.exists(path) for path in paths.values()):
        return paths
    for fmt in ("ppm", "png", "jpeg"):
        run([tools["make"], fmt, str(width), str(height), paths[fmt], "photo"])
    encoders = {"tiff": ["gm", "convert", paths["ppm"], "-compress", "None", "tif:{out}"],
                "bmp": ["gm", "convert", paths["ppm"], "bmp:{out}"],
                "tga": ["gm", "convert", paths["ppm"], "tga:{out}"],
                "heif": ["heif-enc", "-q", "90", paths["png"], "-o", "{out}"],
                "avif": ["avifenc", "-s", "8", "-j", "all", paths["png"], "{out}"],
                "jxl": ["cjxl", "-d", "1", paths["png"], "{out}"],
                "png16": ["gm", "convert", paths["ppm"], "-depth", "16", "png:{out}"],
                "png-interlaced": ["gm", "convert", paths["ppm"], "-interlace", "Line", "png:{out}"],
                "tiff16": ["gm", "convert", paths["ppm"], "-depth", "16", "-compress", "None", "tif:{out}"],
                "tiff-deflate": ["gm", "convert", paths["ppm"], "-compress", "Zip", "tif:{out}"],
                "webp-lossless": ["gm", "convert", paths["ppm"], "-define", "webp:lossless=true", "webp:{out}"]}
    for fmt, command in encoders.items():
        if fmt in paths:
            run([part.format(out=paths[fmt]) for part in command], quiet=True)
    return paths


def tagged_jpeg(source, target, space):
    """The JPEG with an APP2 ICC_PROFILE segment of the space's profile after its SOI."""
    data = open(source, "rb").read()
    profile = icc_profiles.rgb_profile(space)
    body = b"ICC_PROFILE\0" + bytes([1, 1]) + profile
    with open(target, "wb") as out:
        out.write(data[:2] + b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body + data[2:])
    return target


def rgb_png(side, sample, extra=b""):
    """An RGB PNG of side x side pixels, its rows' bytes sample(x, y) (x
    counting bytes), with the chunks `extra` before its data."""
    rows = b"".join(b"\0" + bytes(sample(x, y) % 256 for x in range(side * 3)) for y in range(side))
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) + extra
            + _chunk(b"IDAT", zlib.compress(rows)) + _chunk(b"IEND", b""))


def tiny_png(path, profile=None):
    """A 16 x 16 grey-ramp RGB PNG, with an iCCP chunk of the profile if given."""
    iccp = _chunk(b"iCCP", b"sRGB\0\0" + zlib.compress(profile)) if profile else b""
    with open(path, "wb") as out:
        out.write(rgb_png(16, lambda x, y: y * 16 + x // 3, iccp))
    return path


def srgb_check_ms(tools, work, out, runs=200):
    """The time a tiny PNG tagged sRGB takes beyond the same untagged, a run."""
    plain = tiny_png(os.path.join(work, "tiny.png"))
    tagged = tiny_png(os.path.join(work, "tiny-srgb.png"), icc_profiles.rgb_profile("sRGB look-alike"))
    totals = {plain: 0.0, tagged: 0.0}
    for _ in range(runs):
        for path in totals:
            totals[path] += timed([tools["save"], "--quiet", path, out])
    return (totals[tagged] - totals[plain]) / runs * 1000


def peak_mib(command):
    # Through GNU time, a small process: a child forked from this one would
    # count the interpreter's pages in its peak.
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    assert result.returncode == 0, command
    return int(result.stderr.strip().splitlines()[-1]) / 1024


def median_ms(command, runs):
    return statistics.median(timed(command) for _ in range(runs)) * 1000


def start_up(tools, work, out, runs=101):
    """tgawr-save's --version and a 1 x 1 PNG, against a program that links
    libpng alone decoding the same PNG (medians, milliseconds)."""
    dot = os.path.join(work, "dot.png")
    with open(dot, "wb") as file:
        file.write(icon_png(1, 0))
    return (median_ms([tools["save"], "--version"], runs), median_ms([tools["save"], "--quiet", dot, out], runs),
            median_ms([tools["decode"] + "png", dot], runs))


def icon_png(side, seed):
    """An RGB PNG of side x side pixels, different for each seed."""
    return rgb_png(side, lambda x, y: x * 7 + y * 13 + seed)


def icon_loop(tools, work, memory):
    """Files a second converting small PNGs one process a file, as a shell
    loop or xargs -n 1 does."""
    folder = os.path.join(work, "icons")
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"icon{i:04}.png") for i in range(ICONS)]
    for i, path in enumerate(paths):
        if not os.path.exists(path):
            with open(path, "wb") as file:
                file.write(icon_png(ICON_SIDE, i))
    start = time.perf_counter()
    for i, path in enumerate(paths):
        run([tools["save"], "--quiet", path, os.path.join(memory, f"icon{i:04}.tga")])
    return ICONS / (time.perf_counter() - start)


def main(bin_dir, work, repeats=7):
    repeats = int(repeats)
    tools = {"save": os.path.join(bin_dir, "tgawr-save"), "decode": os.path.join(bin_dir, "decode_floor_"),
             "make": os.path.join(bin_dir, "make_large_image")}
    os.makedirs(work, exist_ok=True)
    inputs = make_inputs(tools, work, "photo", WIDTH, HEIGHT)
    memory = tempfile.mkdtemp(prefix="tgawr-bench-", dir="/dev/shm")
    try:
        out, copy, gm_out = (os.path.join(memory, name) for name in ("out.tga", "copy.tga", "gm.tga"))
        cases = {}
        for fmt in FORMATS:
            cases[(fmt, "tgawr")] = [tools["save"], "--quiet", inputs[fmt], out]
            cases[(fmt, "gm")] = ["gm", "convert", GM_PREFIX.get(fmt, "") + inputs[fmt], gm_out]
            cases[(fmt, "decode")] = [tools["decode"] + FLOOR.get(fmt, fmt), inputs[fmt]]
            cases[(fmt, "cp")] = ["cp", out, copy]
        cases[("jpeg", "stamp")] = [tools["save"], "--quiet", "--stamp", inputs["jpeg"], out]
        p3 = tagged_jpeg(inputs["jpeg"], os.path.join(work, "photo-p3.jpeg"), "Display P3")
        cases[("jpeg", "p3")] = [tools["save"], "--quiet", p3, out]
        times = {case: [] for case in cases}
        for _ in range(repeats):
            for fmt in FORMATS:
                for what in ("tgawr", "gm", "decode", "cp", "stamp", "p3"):
                    if (fmt, what) in cases:
                        # cp copies the output of this format's own conversion.
                        if what == "cp":
                            run(cases[(fmt, "tgawr")])
                        times[(fmt, what)].append(timed(cases[(fmt, what)]))
        median = {case: statistics.median(values) for case, values in times.items()}

        print(f"tgawr-save on a {WIDTH} x {HEIGHT} photograph-like image, medians of {repeats} interleaved runs "
              f"(seconds; floor = the library decoding alone + cp of the output):")
        print(f"{'input':<8}{'tgawr':>8}{'floor':>8}{'gm':>8}{'tgawr/floor':>13}{'gm/tgawr':>10}")
        for fmt in FORMATS:
            tgawr = median[(fmt, "tgawr")]
            floor = median[(fmt, "decode")] + median[(fmt, "cp")]
            gm = median[(fmt, "gm")]
            print(f"{fmt:<8}{tgawr:>8.3f}{floor:>8.3f}{gm:>8.3f}{tgawr / floor:>13.2f}{gm / tgawr:>10.2f}")
        stamp = median[("jpeg", "stamp")] / median[("jpeg", "tgawr")] - 1
        print(f"--stamp on the JPEG: {median[('jpeg', 'stamp')]:.3f} s, {100 * stamp:+.1f} %")
        p3 = median[("jpeg", "p3")] / median[("jpeg", "tgawr")]
        print(f"the JPEG tagged Display P3, converted to sRGB: {median[('jpeg', 'p3')]:.3f} s, {p3:.2f}x untagged")
        print(f"a tiny PNG tagged sRGB against it untagged: {srgb_check_ms(tools, work, out):+.2f} ms a file")
        version, dot, libpng = start_up(tools, work, out)
        print(f"start-up (ms, medians of 101): --version {version:.2f}, a 1 x 1 PNG {dot:.2f}; a program linking "
              f"libpng alone decoding it {libpng:.2f} ({dot / libpng:.2f}x)")
        print(f"{ICONS} PNGs of {ICON_SIDE} x {ICON_SIDE}, one process a file: {icon_loop(tools, work, memory):.0f} "
              f"files a second")
        bmp_peak = peak_mib([tools["save"], "--quiet", inputs["bmp"], out])
        print(f"peak memory converting the {WIDTH} x {HEIGHT} BMP: {bmp_peak:.0f} MiB")
        print("peak memory (MiB):")
        print(f"{'input':<8}{'tgawr':>8}{'gm':>8}{'tgawr/gm':>10}")
        for fmt in ("heif", "avif", "jxl", "tga"):
            ours, theirs = peak_mib(cases[(fmt, "tgawr")]), peak_mib(cases[(fmt, "gm")])
            print(f"{fmt:<8}{ours:>8.0f}{theirs:>8.0f}{ours / theirs:>10.2f}")

        # Batches: the same photograph-like image, smaller, many times over.
        batch_inputs = make_inputs(tools, work, "small", BATCH_WIDTH, BATCH_HEIGHT, ("ppm", "png", "jpeg"))
        processors = os.cpu_count() or 1
        print(f"batches of {BATCH_FILES} files of {BATCH_WIDTH} x {BATCH_HEIGHT} to memory, medians of 3 "
              f"(files a second):")
        print(f"{'input':<8}{'1 job':>10}{f'{processors} jobs':>10}{'speed-up':>10}{'/ jobs':>8}")
        for fmt in ("ppm", "png", "jpeg"):
            folder = os.path.join(work, f"batch-{fmt}")
            if not os.path.isdir(folder) or len(os.listdir(folder)) != BATCH_FILES:
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                for i in range(BATCH_FILES):
                    shutil.copy(batch_inputs[fmt], os.path.join(folder, f"image{i:03}.{fmt}"))
            files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
            out_dir = os.path.join(memory, "batch")
            rates = {}
            for jobs in (1, processors):
                samples = []
                for _ in range(3):
                    shutil.rmtree(out_dir, ignore_errors=True)
                    os.makedirs(out_dir)
                    samples.append(timed([tools["save"], "--quiet", "--jobs", str(jobs), "--out-dir", out_dir,
                                          *files]))
                rates[jobs] = BATCH_FILES / statistics.median(samples)
            speed_up = rates[processors] / rates[1]
            print(f"{fmt:<8}{rates[1]:>10.0f}{rates[processors]:>10.0f}{speed_up:>10.2f}"
                  f"{speed_up / processors:>8.2f}")
    finally:
        shutil.rmtree(memory, ignore_errors=True)


if __name__ == "__main__":
    main(*sys.argv[1:4])
