"""tgawr-save's errors: one clear line each, a non-zero exit, and never a
partial file under the output name."""
import os

import numpy as np
import pytest
from PIL import Image

from inputs import write_png16


@pytest.fixture
def png(tmp_path):
    path = tmp_path / "in.png"
    Image.new("RGB", (4, 3), (10, 20, 30)).save(path)
    return path


def assert_failed(result, *phrases, status=1):
    assert result.returncode == status, result.stderr
    lines = result.stderr.strip().splitlines()
    assert lines and lines[0].startswith("tgawr-save: "), result.stderr
    for phrase in phrases:
        assert phrase in lines[0], lines[0]


def assert_nothing_under(folder, name):
    assert not (folder / name).exists()
    assert not [entry for entry in os.listdir(folder) if entry.startswith(".tgawr-")]


def test_writes_a_file_and_says_so(save_tool, png, tmp_path):
    output = tmp_path / "out.tga"
    result = save_tool(png, output)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"wrote {output}: {18 + 4 * 3 * 3 + 26} bytes\n"
    assert output.stat().st_size == 18 + 4 * 3 * 3 + 26
    described = save_tool("-v", "--gamma=1.8", png, output)
    assert described.stdout == f"wrote {output} (24-bit true colour, 4 x 3, gamma 1.80): {18 + 36 + 495 + 26} bytes\n"


def test_out_dir_names_outputs_after_inputs_and_goes_on_past_failures(save_tool, png, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    other = tmp_path / "other.png"
    other.write_bytes(png.read_bytes())
    result = save_tool("--out-dir", out, png, tmp_path / "missing.png", other)
    assert_failed(result, "missing.png")
    assert sorted(os.listdir(out)) == ["in.tga", "other.tga"]
    assert "converted 2, failed 1, skipped 0" in result.stdout


@pytest.mark.parametrize("setup,phrases", [
    ("missing", ("missing.png", "No such file")),
    ("text", ("not an image",)),
    ("too wide", ("70000 x 1", "too large for the format")),
], ids=["missing", "not an image", "too wide"])
def test_refuses_inputs_it_cannot_save(save_tool, tmp_path, setup, phrases):
    source = tmp_path / ("missing.png" if setup == "missing" else "in.png")
    if setup == "text":
        source.write_text("hello\n")
    elif setup == "too wide":
        write_png16(source, np.zeros((1, 70000), dtype=np.uint16), 0)
    assert_failed(save_tool(source, tmp_path / "out.tga"), *phrases)
    assert_nothing_under(tmp_path, "out.tga")


@pytest.mark.parametrize("module_var,phrases", [
    (None, ("cannot load module",)),
    ("STUB_MODULE_WITHOUT_ANALYZER", ("lacks the export newOvraFileAnalyzer",)),
], ids=["no module", "missing export"])
def test_refuses_a_module_it_cannot_use(save_tool, png, tmp_path, module_var, phrases):
    module = os.environ[module_var] if module_var else str(tmp_path / "nowhere.so")
    assert_failed(save_tool(png, tmp_path / "out.tga", module=module), *phrases)
    assert_nothing_under(tmp_path, "out.tga")


@pytest.mark.parametrize("refuse,args,phrases", [
    ("Gamma", ("--gamma", "1.5"), ("the writer refused Gamma = 1.5",)),
    ("rows", (), ("the stream did not take image row 0",)),
], ids=["property", "row"])
def test_reports_what_the_writer_refused_and_keeps_the_old_file(save_tool, png, tmp_path, refuse, args, phrases):
    output = tmp_path / "out.tga"
    output.write_bytes(b"old")
    result = save_tool("--force", *args, png, output, module=os.environ["STUB_MODULE"],
                       env={"TGAWR_STUB_REFUSE": refuse})
    assert_failed(result, *phrases)
    assert output.read_bytes() == b"old"
    assert not [entry for entry in os.listdir(tmp_path) if entry.startswith(".tgawr-")]


def test_reports_an_output_it_cannot_create(save_tool, png, tmp_path):
    assert_failed(save_tool(png, tmp_path / "no" / "such" / "out.tga"), "cannot create")


@pytest.mark.parametrize("args,phrase", [
    ((), "give INPUT and OUTPUT.tga"),
    (("--bogus", "a", "b"), "unrecognized option '--bogus'"),
    (("--gamma", "-1", "a", "b"), "--gamma takes a number from 0.01 to 655.35"),
    (("--alpha", "sideways", "a", "b"), "--alpha takes"),
    (("--grey", "--rgb", "a", "b"), "choose one of --grey and --rgb"),
    (("--gamma",), "option '--gamma' requires an argument"),
])
def test_usage_errors_exit_2(save_tool, args, phrase):
    assert_failed(save_tool(*args), phrase, status=2)


def test_help_and_version(save_tool):
    help_text = save_tool("--help")
    assert help_text.returncode == 0 and "Usage: tgawr-save" in help_text.stdout
    assert "Examples:" in help_text.stdout
    version = save_tool("--version")
    assert version.returncode == 0
    assert version.stdout.splitlines() == [
        "tgawr-save 8.0.0.4",
        f"module {os.environ['TGAWR_MODULE']}: OVRA Image File Service, OVRA Image File Writer, TrueVision Targa Writer"]
