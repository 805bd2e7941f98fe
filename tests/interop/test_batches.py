"""Batches past one command line and one folder: --files-from, read as it
goes (a million names in the memory of ten thousand), and --recursive,
mirroring a tree below --out-dir."""
import os
import pathlib
import re
import subprocess

import pytest
from PIL import Image

from inputs import pattern
from peak_memory import measure, sanitized
from test_cli import command


BATCHES_DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "batches.md"


def example_after(heading):
    """The first shell example below a heading of docs/batches.md."""
    text = BATCHES_DOC.read_text()
    below = text[text.index(heading + "\n"):]
    return below[below.index("```sh\n") + 6:].split("```", 1)[0]


def list_file(path, names, separator="\n"):
    path.write_bytes(b"".join(os.fsencode(name) + separator.encode() for name in names))
    return path


def test_a_million_names_run_in_the_memory_of_ten_thousand(tmp_path):
    """Every 500th name is a link of its own to one image, written to an
    output of its own; the others repeat an image whose output exists, which
    --no-clobber skips. Only a window of jobs may be held."""
    source = tmp_path / "src"
    source.mkdir()
    Image.fromarray(pattern(3, 2, 3, 1), "RGB").save(source / "image.png")
    Image.fromarray(pattern(1, 1, 3, 2), "RGB").save(source / "seen.png")
    peaks = {}
    for count in (10_000, 1_000_000):
        out = tmp_path / f"out{count}"
        out.mkdir()
        (out / "seen.tga").write_bytes(b"")  # an empty file counts as a TGA file
        names = []
        for i in range(count):
            if i % 500 == 0:
                os.link(source / "image.png", source / f"{count}-{i}.png")
                names.append(str(source / f"{count}-{i}.png"))
            else:
                names.append(str(source / "seen.png"))
        # AddressSanitizer would keep what is freed, up to its quarantine's size.
        env = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"}
        status, errors, peaks[count] = measure("-q", "-n", "-j", "4", "--files-from",
                                               list_file(tmp_path / f"list{count}", names), "-d", out,
                                               env=env if sanitized() else None)
        assert status == 0 and errors == ""
        assert len(os.listdir(out)) == count // 500 + 1
    reference = (tmp_path / "out10000" / "10000-0.tga").read_bytes()
    assert (tmp_path / "out1000000" / "1000000-999500.tga").read_bytes() == reference
    assert peaks[1_000_000] < peaks[10_000] + 2, peaks


@pytest.mark.parametrize("separator,options", [("\n", []), ("\0", ["-0"])], ids=["lines", "NUL"])
def test_a_list_on_standard_input_after_the_command_line(tmp_path, separator, options):
    names = ["first.png", "with space.png", "ünïcode.png"]
    if separator == "\0":
        names.append("new\nline.png")
    for i, name in enumerate(names):
        Image.fromarray(pattern(5, 4, 3, i), "RGB").save(tmp_path / name)
    out = tmp_path / "out"
    out.mkdir()
    listed = b"".join(os.fsencode(name) + separator.encode() for name in names[1:]) + separator.encode()
    result = subprocess.run(command("-d", out, *options, "--files-from=-", names[0]), input=listed,
                            cwd=tmp_path, capture_output=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.count(b"wrote ") == len(names)  # a newline in a name is written \n
    assert sorted(os.listdir(out)) == sorted(name[:-4] + ".tga" for name in names)
    assert b"converted %d, failed 0, skipped 0" % len(names) in result.stdout


def test_two_listed_inputs_for_one_output_keep_the_first(tmp_path):
    for folder, seed in (("a", 1), ("b", 2)):
        (tmp_path / folder).mkdir()
        Image.fromarray(pattern(6, 4, 3, seed), "RGB").save(tmp_path / folder / "img.png")
    out = tmp_path / "out"
    out.mkdir()
    subprocess.run(command("-q", tmp_path / "a" / "img.png", tmp_path / "out" / "first.tga"), check=True)
    listed = list_file(tmp_path / "list", [tmp_path / "a" / "img.png", tmp_path / "b" / "img.png"])
    result = subprocess.run(command("-j", "1", "-d", out, "--files-from", listed), capture_output=True, text=True)
    assert result.returncode == 1
    assert "was written after this run began" in result.stderr and "img.tga" in result.stderr
    assert (out / "img.tga").read_bytes() == (out / "first.tga").read_bytes()


def test_a_list_that_cannot_be_read_fails_the_run(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    result = subprocess.run(command("-d", out, "--files-from", tmp_path / "missing.list"), capture_output=True,
                            text=True)
    assert result.returncode == 1 and "cannot open the list" in result.stderr


@pytest.fixture
def tree(tmp_path):
    """Three levels of folders with spaces and non-ASCII names, an image at
    each, and files that are not images."""
    root = tmp_path / "in"
    images = {"top.png": (3, 1), "a b/mid ü.png": (3, 2), "a b/ç/déjà vu/bottom.png": (1, 3),
              "a b/ç/déjà vu/grey.jpg": (1, 4)}
    for name, (channels, seed) in images.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        shape = "RGB" if channels == 3 else "L"
        data = pattern(7, 5, channels, seed)
        Image.fromarray(data if channels == 3 else data[:, :, 0], shape).save(root / name)
    (root / "notes.txt").write_text("not an image")
    (root / "a b" / "ç" / "empty").write_bytes(b"")
    return root, images


def test_recursive_mirrors_the_tree_and_skips_what_is_not_an_image(tree, tmp_path):
    root, images = tree
    out = tmp_path / "out"
    out.mkdir()
    result = subprocess.run(command("-v", "-r", "-d", out, str(root) + "/"), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    written = sorted(str(path.relative_to(out)) for path in out.rglob("*") if path.is_file())
    assert written == sorted(name.rsplit(".", 1)[0] + ".tga" for name in images)
    for name in images:
        alone = tmp_path / "alone.tga"
        subprocess.run(command("-q", root / name, alone), check=True)
        assert (out / (name.rsplit(".", 1)[0] + ".tga")).read_bytes() == alone.read_bytes()
    assert f"skipped {root}/notes.txt: not an image" in result.stdout
    assert "converted 4, failed 0, skipped 2" in result.stdout
    quiet = subprocess.run(command("-r", "-d", out, root), capture_output=True, text=True)
    assert "skipped" not in quiet.stdout.replace("skipped 2", "")


@pytest.mark.parametrize("inside", [".", "a b/ç"])
def test_recursive_refuses_an_output_folder_inside_the_input_tree(tree, inside):
    root, _ = tree
    before = sorted(root.rglob("*"))
    result = subprocess.run(command("-r", "-d", root / inside, root), capture_output=True, text=True)
    assert result.returncode == 2 and "lies inside the input folder" in result.stderr
    assert sorted(root.rglob("*")) == before


def test_the_four_process_example_of_the_batches_page_runs_as_written(tmp_path):
    """GNU parallel deals a list of 1,200 names out to four tgawr-save
    processes; each converts its share, together every file once."""
    seeds = [Image.fromarray(pattern(4, 3, 3, i), "RGB") for i in range(3)]
    photos = tmp_path / "photos"
    expected = set()
    for i in range(1200):
        folder = photos / f"{i % 7} day" / ("é" if i % 2 else "plain")
        folder.mkdir(parents=True, exist_ok=True)
        if i < 3:
            seeds[i].save(folder / f"photo {i}.png")
        else:
            os.link(next(photos.rglob(f"photo {i % 3}.png")), folder / f"photo {i}.png")
        expected.add(f"photo {i}.tga")
    (photos / "0 day" / "readme.txt").write_text("not listed: the example takes *.png")
    (tmp_path / "out").mkdir()
    folder = os.path.dirname(os.environ["TGAWR_SAVE"])
    env = {**os.environ, "PATH": folder + os.pathsep + os.environ["PATH"]}
    result = subprocess.run(["bash", "-c", "set -o pipefail\n" + example_after("### Four processes on one machine")],
                            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    shares = [int(n) for n in re.findall(r"^converted (\d+), failed 0, skipped 0$", result.stdout, re.M)]
    assert len(shares) == 4 and sum(shares) == 1200 and min(shares) > 0
    assert set(os.listdir(tmp_path / "out")) == expected
    alone = tmp_path / "alone.tga"
    subprocess.run(command("-q", next(photos.rglob("photo 2.png")), alone), check=True)
    assert (tmp_path / "out" / "photo 5.tga").read_bytes() == alone.read_bytes()
