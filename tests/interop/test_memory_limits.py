"""Memory that tgawr-save spends on inputs that claim or hold more than an
image within the limits can: standard input for formats that seek is kept in
a temporary file, not in memory, and read no further than the largest file
of the format; one budget (--max-memory) serves every job of a run."""
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

from inputs import pattern
from peak_memory import measure
from test_cli import read_terminal

MIB = 1 << 20


def fed(tmp_path, feed, *options):
    """Runs tgawr-save on the standard output of the shell pipeline `feed`,
    with $TMPDIR an empty folder; answers (status, standard error, peak RSS
    in MiB)."""
    spool = tmp_path / "spool"
    spool.mkdir()
    feeder = subprocess.Popen(["bash", "-c", feed], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    result = measure(*options, "-", tmp_path / "out.tga", stdin=feeder.stdout, env={**os.environ, "TMPDIR": str(spool)})
    feeder.stdout.close()
    feeder.kill()
    feeder.wait()
    return result


TIFF_HEADER = r"printf 'II*\0\10\0\0\0'"


@pytest.mark.parametrize("feed,options,phrase", [
    # 3 GB of zeros after a TIFF header: read up to the largest TIFF of a
    # million pixels, not to its end.
    pytest.param(f"{TIFF_HEADER}; head -c 3000000000 /dev/zero", ("--max-pixels", "1000000"), "more than a TIFF",
                 id="tiff-3-gb"),
    # 1.1 GB after BM: past the largest BMP of the default pixel limit.
    pytest.param("printf BM; head -c 1100000000 /dev/zero", (), "more than a BMP", id="bmp-1.1-gb"),
])
def test_standard_input_past_the_largest_file_is_refused_in_little_memory(tmp_path, feed, options, phrase):
    status, stderr, peak = fed(tmp_path, feed, *options)
    assert status == 1, stderr
    lines = stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("tgawr-save: standard input: holds more") and phrase in lines[0], stderr
    assert peak < 100, f"{peak:.0f} MiB"
    assert not (tmp_path / "out.tga").exists()
    # The temporary file had no name, or lost it at once.
    assert os.listdir(tmp_path / "spool") == []


@pytest.mark.parametrize("fmt", ["TIFF", "BMP"])
def test_a_seeking_format_from_standard_input_converts(tmp_path, fmt):
    pixels = pattern(41, 17, 3, 4)
    source = tmp_path / "in.img"
    Image.fromarray(pixels, "RGB").save(source, fmt)
    status, stderr, _ = fed(tmp_path, f"cat {source}")
    assert status == 0, stderr
    np.testing.assert_array_equal(np.asarray(Image.open(tmp_path / "out.tga").convert("RGB")), pixels)


def test_the_stamp_takes_its_memory_from_the_budget(save_tool, tmp_path):
    source = tmp_path / "in.ppm"
    Image.fromarray(pattern(300, 200, 3, 1), "RGB").save(source)
    output = tmp_path / "out.tga"
    result = save_tool("--stamp", "--max-memory", "4K", source, output)
    assert result.returncode == 1
    assert "postage stamp" in result.stderr and "--max-memory" in result.stderr, result.stderr
    assert not output.exists()
    assert save_tool("--stamp", "--max-memory", "1M", source, output).returncode == 0


@pytest.mark.parametrize("size", ["0", "-5", "12Q", "K", "", "99999999999999999999G"])
def test_max_memory_refuses_what_is_no_size(save_tool, tmp_path, size):
    result = save_tool(f"--max-memory={size}", tmp_path / "a.ppm", tmp_path / "a.tga")
    assert result.returncode == 2
    assert "--max-memory" in result.stderr


@pytest.mark.parametrize("size", ["1048576", "600M", "2g", "512k"])
def test_max_memory_takes_bytes_and_binary_multiples(save_tool, tmp_path, size):
    source = tmp_path / "a.ppm"
    source.write_bytes(b"P6\n2 1\n255\n" + bytes(range(6)))
    result = save_tool(f"--max-memory={size}", source, tmp_path / "a.tga")
    assert result.returncode == 0, result.stderr


def test_jobs_that_each_fit_the_budget_alone_all_convert_under_jobs(save_tool, tmp_path):
    """Each progressive JPEG holds its coefficients and then a turned copy:
    two at once cannot both hold both, and neither is refused for it; one
    waits for the other's memory."""
    exif = Image.Exif()
    exif[0x0112] = 6
    inputs = []
    for i in range(2):
        path = tmp_path / f"in{i}.jpg"
        Image.fromarray(pattern(2000, 2000, 3, i), "RGB").save(path, "JPEG", progressive=True, quality=90,
                                                              exif=exif.tobytes())
        inputs.append(path)
        alone = save_tool("--max-memory", "34M", path, tmp_path / f"alone{i}.tga")
        assert alone.returncode == 0, alone.stderr
    out = tmp_path / "out"
    out.mkdir()
    for attempt in range(3):
        result = save_tool("--max-memory", "34M", "-j", "2", "--out-dir", out, *inputs)
        assert result.returncode == 0, result.stderr
        for i in range(2):
            assert (out / f"in{i}.tga").read_bytes() == (tmp_path / f"alone{i}.tga").read_bytes()
    # The wait is shown.
    status, shown = read_terminal(["--max-memory", "34M", "-j", "2", "--out-dir", out, *inputs])
    assert status == 0
    assert "1 waiting for memory" in shown
    # What could never fit is still refused at once.
    result = save_tool("--max-memory", "20M", "-j", "2", "--out-dir", out, *inputs)
    assert result.returncode == 1
    assert result.stderr.count("more than the run's memory budget") == 2, result.stderr


def test_a_webp_is_read_within_the_budget(tmp_path):
    """A WebP is read whole: its bytes come from the budget as they arrive,
    not after them."""
    status, stderr, peak = fed(tmp_path, r"printf 'RIFF\0\0\0\0WEBPVP8 '; head -c 200000000 /dev/zero",
                               "--max-memory", "16M")
    assert status == 1 and "--max-memory" in stderr, stderr
    assert peak < 60, f"{peak:.0f} MiB"


def test_a_webp_converts_under_the_largest_pixel_limit(save_tool, tmp_path):
    """The largest file of the pixel limit does not wrap around 2^64."""
    source = tmp_path / "in.webp"
    noise = np.random.default_rng(2).integers(0, 256, (60, 80, 3), dtype=np.uint8)
    Image.fromarray(noise, "RGB").save(source, lossless=True)
    assert source.stat().st_size > 4096
    result = save_tool("--max-pixels", str(1 << 62), source, tmp_path / "out.tga")
    assert result.returncode == 0, result.stderr
