"""tgawr-save as a careful command-line tool: it never destroys a user's
file, streams through pipes both ways, converts batches in parallel with the
same bytes, and shows progress only on a terminal."""
import atexit
import fcntl
import functools
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios

import numpy as np
import pytest
from PIL import Image

from inputs import pattern


def command(*args):
    return [os.environ["TGAWR_SAVE"], "--module", os.environ["TGAWR_MODULE"], *map(str, args)]


AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


@functools.lru_cache(maxsize=None)
def tools_nobody_reaches():
    """The program and the module, or copies of them in a folder anyone may
    read when nobody cannot reach the build (a checkout in a folder of
    root's alone)."""
    save, module = os.environ["TGAWR_SAVE"], os.environ["TGAWR_MODULE"]
    if subprocess.run(AS_NOBODY + ["test", "-x", save, "-a", "-r", module]).returncode == 0:
        return save, module
    folder = tempfile.mkdtemp(prefix="tgawr-tools-")
    atexit.register(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    copies = tuple(shutil.copy(path, folder) for path in (save, module))
    for copy in copies:
        os.chmod(copy, 0o755)
    # The decoder modules, which the program finds beside it.
    decoders = shutil.copytree(os.path.join(os.path.dirname(save), "decoders"), os.path.join(folder, "decoders"))
    os.chmod(decoders, 0o755)
    for name in os.listdir(decoders):
        os.chmod(os.path.join(decoders, name), 0o755)
    return copies


def as_user(user, *args):
    """tgawr-save's command line with `args`, run as `user`: nobody (when
    the tests run as root) through setpriv, anyone else as the tests run."""
    if user != "nobody":
        return command(*args)
    save, module = tools_nobody_reaches()
    return AS_NOBODY + [save, "--module", module, *map(str, args)]


USERS = ["root", "nobody"] if os.geteuid() == 0 else ["self"]


def test_an_existing_file_that_is_not_tga_survives(save_tool, png, tmp_path):
    other = tmp_path / "b.png"
    shutil.copy(png, other)
    before = other.read_bytes()
    # The classic slip: two inputs where an input and an output were meant.
    result = save_tool(png, other)
    assert result.returncode == 2 and "does not end in .tga" in result.stderr
    named = tmp_path / "b.tga"
    shutil.copy(png, named)
    result = save_tool(png, named)
    assert result.returncode == 1 and "not a TGA file" in result.stderr
    assert other.read_bytes() == before and named.read_bytes() == before
    assert save_tool("--force", png, named).returncode == 0
    assert Image.open(named).format == "TGA"


def test_a_tga_output_is_replaced_and_no_clobber_keeps_it(save_tool, png, tmp_path):
    output = tmp_path / "out.tga"
    assert save_tool(png, output).returncode == 0
    first = output.read_bytes()
    assert save_tool("--grey", png, output).returncode == 0
    assert output.read_bytes() != first
    kept = output.read_bytes()
    result = save_tool("-n", "--rgb", png, output)
    assert result.returncode == 0 and output.read_bytes() == kept


@pytest.mark.parametrize("names,phrase", [
    (("tree/a/img.png", "tree/b/img.png"), "would both be written to"),
    (("photo.jpg", "photo.bmp"), "would both be written to"),
])
def test_two_inputs_for_one_output_stop_the_run(save_tool, png, tmp_path, names, phrase):
    inputs = []
    for name in names:
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(png, path)
        inputs.append(path)
    out = tmp_path / "out"
    out.mkdir()
    result = save_tool("--out-dir", out, *inputs)
    assert result.returncode == 2 and phrase in result.stderr
    assert str(inputs[0]) in result.stderr and str(inputs[1]) in result.stderr
    assert os.listdir(out) == []


def test_an_output_that_is_an_input_stops_the_run(save_tool, tmp_path):
    source = tmp_path / "in.tga"
    Image.fromarray(pattern(4, 4, 3, 1), "RGB").save(source)
    before = source.read_bytes()
    result = save_tool("--out-dir", tmp_path, source)
    assert result.returncode == 2 and "would overwrite the input" in result.stderr
    assert source.read_bytes() == before


def test_an_empty_out_dir_is_a_usage_error(save_tool, png, tmp_path):
    other = tmp_path / "b.png"
    shutil.copy(png, other)
    result = save_tool("--out-dir", "", png, other)
    assert result.returncode == 2
    assert other.read_bytes() == png.read_bytes()


def test_outputs_that_cannot_be_written_fail_alone(save_tool, png, tmp_path):
    # Two outputs in the way as folders: each of their inputs fails, and the
    # rest of the batch is written.
    inputs = [tmp_path / f"{name}.png" for name in "abc"]
    for source in inputs:
        shutil.copy(png, source)
    out = tmp_path / "out"
    (out / "a.tga").mkdir(parents=True)
    (out / "b.tga").mkdir()
    result = save_tool("--out-dir", out, *inputs)
    assert result.returncode == 1, result.stderr
    assert result.stderr.count("is a directory") == 2, result.stderr
    assert (out / "c.tga").is_file()


@pytest.mark.parametrize("user", USERS)
def test_a_symlink_output_writes_its_target(shared, user):
    from pathlib import Path
    folder = Path(shared)
    png = folder / "in.png"
    target = folder / "real.tga"
    link = folder / "link.tga"
    link.symlink_to("real.tga")
    result = subprocess.run(as_user(user, png, link), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert link.is_symlink() and os.readlink(link) == "real.tga"
    assert Image.open(target).size == (40, 30)
    assert sorted(os.listdir(folder)) == ["in.png", "link.tga", "real.tga"]


def test_a_fifo_output_is_written_as_a_stream(png, tmp_path):
    fifo = tmp_path / "pipe.tga"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    result = subprocess.run(command(png, fifo), capture_output=True, text=True)
    data = reader.communicate()[0]
    assert result.returncode == 0, result.stderr
    assert data[-18:] == b"TRUEVISION-XFILE.\0"
    assert sorted(os.listdir(tmp_path)) == ["in.png", "pipe.tga"]  # no temporary file


@pytest.mark.parametrize("user", USERS)
def test_standard_output_through_a_pipe_into_a_reader(shared, user):
    """- writes standard output; /dev/stdout is never replaced."""
    png = os.path.join(shared, "in.png")
    reader = "import sys, io\nfrom PIL import Image\nim = Image.open(io.BytesIO(sys.stdin.buffer.read()))\n" \
             "print(im.format, im.size, im.getpixel((3, 2)))"
    saver = subprocess.Popen(as_user(user, "--stamp", "--gamma=2.2", png, "-"), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    shown = subprocess.run([sys.executable, "-c", reader], stdin=saver.stdout, capture_output=True, text=True)
    saver.stdout.close()
    assert saver.wait() == 0, saver.stderr.read()
    expected = tuple(int(v) for v in pattern(40, 30, 3, 1)[2, 3])
    assert shown.stdout.strip() == f"TGA (40, 30) {expected}"
    assert os.path.islink("/dev/stdout")


@pytest.mark.parametrize("prefix", [b"HDR:", b"x" * 4096], ids=["four-bytes", "a-page"])
@pytest.mark.parametrize("appending", [False, True], ids=["positioned", "appended"])
def test_standard_output_behind_other_bytes_gets_the_file_written_alone(png, tmp_path, prefix, appending):
    """A standard output that already holds bytes (> after other output, or
    >> a log) gets behind them the very file that a pipe gets."""
    alone = subprocess.run(command("--stamp", "--gamma=2.2", png, "-"), capture_output=True)
    assert alone.returncode == 0, alone.stderr
    out = tmp_path / "out.bin"
    out.write_bytes(prefix)
    with open(out, "ab" if appending else "r+b") as target:
        target.seek(len(prefix))
        saver = subprocess.run(command("--stamp", "--gamma=2.2", png, "-"), stdout=target, stderr=subprocess.PIPE)
    assert saver.returncode == 0, saver.stderr
    assert out.read_bytes() == prefix + alone.stdout


def test_dev_stdout_is_written_as_a_stream_not_replaced(png):
    saver = subprocess.run(command(png, "/dev/stdout"), capture_output=True)
    assert saver.returncode == 0, saver.stderr
    assert saver.stdout[-18:] == b"TRUEVISION-XFILE.\0"
    assert os.path.islink("/dev/stdout")


def test_standard_input_through_a_pipe_from_another_program(tmp_path):
    source = tmp_path / "in.ppm"
    Image.fromarray(pattern(12, 9, 3, 2), "RGB").save(source)
    for converted in (["cat", str(source)], ["convert", str(source), "tiff:-"]):
        output = tmp_path / "out.tga"
        feeder = subprocess.Popen(converted, stdout=subprocess.PIPE)
        result = subprocess.run(command("-", output), stdin=feeder.stdout, capture_output=True, text=True)
        feeder.wait()
        assert result.returncode == 0, result.stderr
        np.testing.assert_array_equal(np.asarray(Image.open(output).convert("RGB")), pattern(12, 9, 3, 2))


def test_parallel_jobs_give_the_same_bytes_in_the_same_order(save_tool, tmp_path):
    """PNG and PNM files (netpbm's decoder is shared under one lock), with
    stamps taken from the run's budget: the same bytes on one thread and on
    eight."""
    inputs = []
    kinds = [("L", 1), ("RGB", 3), ("RGBA", 4), ("P", 3), ("PPM", 3)]
    for i in range(25):
        mode, channels = kinds[i % 5]
        path = tmp_path / f"in{i:02}.{'ppm' if mode == 'PPM' else 'png'}"
        pixels = pattern(30 + i, 20 + i, channels if mode != "P" else 3, i)
        image = Image.fromarray(pixels[..., 0] if channels == 1 else pixels, "L" if channels == 1 else
                                ("RGBA" if channels == 4 else "RGB"))
        (image.quantize(16) if mode == "P" else image).save(path)
        inputs.append(path)
    outputs = {}
    for jobs in ("1", "8"):
        out = tmp_path / f"out{jobs}"
        out.mkdir()
        result = save_tool("--stamp", "-j", jobs, "--out-dir", out, *inputs)
        assert result.returncode == 0, result.stderr
        lines = result.stdout.splitlines()
        assert [line.split()[1].rstrip(":") for line in lines[:-1]] == [str(out / f"in{i:02}.tga") for i in range(25)]
        assert lines[-1] == "converted 25, failed 0, skipped 0"
        outputs[jobs] = {name: (out / name).read_bytes() for name in os.listdir(out)}
    assert outputs["1"] == outputs["8"]


def read_terminal(args, term="xterm", columns=None):
    """Runs the command with standard error on a pseudo-terminal of that
    TERM (None: none) and width; answers (status, what the terminal showed)."""
    primary, secondary = pty.openpty()
    if columns is not None:
        fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    env = {key: value for key, value in os.environ.items() if key != "TERM"}
    if term is not None:
        env["TERM"] = term
    process = subprocess.Popen(command(*args), stdout=subprocess.DEVNULL, stderr=secondary, env=env)
    os.close(secondary)
    shown = b""
    while True:
        ready, _, _ = select.select([primary], [], [], 10)
        if not ready:
            break
        try:
            chunk = os.read(primary, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(primary)
    return process.wait(), shown.decode()


def test_progress_shows_on_a_terminal_and_is_erased(big_inputs, tmp_path):
    status, shown = read_terminal(big_inputs)
    assert status == 0
    assert "of 6 files" in shown
    assert shown.endswith("\r\x1b[K")  # erased at the end
    status, shown = read_terminal(["--quiet", *big_inputs])
    assert status == 0 and shown == ""
    status, shown = read_terminal([big_inputs[4], tmp_path / "single.tga"])  # one image: its rows
    assert status == 0 and "row " in shown and " of 700" in shown and shown.endswith("\r\x1b[K")


def test_no_progress_when_standard_error_is_not_a_terminal(save_tool, png, tmp_path):
    result = save_tool(png, tmp_path / "out.tga")
    assert result.returncode == 0 and result.stderr == ""


@pytest.mark.parametrize("args,phrase", [
    (("--gamma=0.004",), "--gamma takes"),
    (("--gamma", "655.36"), "--gamma takes"),
    (("--gamma=inf",), "--gamma takes"),
    (("--gamma=nan",), "--gamma takes"),
    (("-j", "-1"), "--jobs takes"),
    (("-fn",), "choose one of --force and --no-clobber"),
    (("--null",), "--null goes with --files-from"),
    (("--files-from=-",), "give --out-dir DIR"),
    (("-r",), "give --out-dir DIR"),
])
def test_option_errors_exit_2(save_tool, png, tmp_path, args, phrase):
    result = save_tool(*args, png, tmp_path / "out.tga")
    assert result.returncode == 2 and phrase in result.stderr


def test_gnu_style_options_and_the_stored_gamma(save_tool, png, tmp_path):
    output = tmp_path / "out.tga"
    result = save_tool("-qv", "--gamma=1.8", "--", png, output)
    assert result.returncode == 0 and result.stdout == ""
    data = output.read_bytes()
    extension = int.from_bytes(data[-26:-22], "little")
    assert int.from_bytes(data[extension + 478:extension + 480], "little") == 180
    result = save_tool("-v", "--gamma", "1.8", png, output)
    assert "gamma 1.80" in result.stdout


def test_help_lists_every_option_with_its_default(save_tool):
    text = save_tool("--help").stdout
    for option in ("--out-dir", "--jobs", "--files-from", "--null", "--recursive", "--stamp", "--stamp-size",
                   "--gamma", "--alpha", "--grey", "--rgb", "--max-pixels", "--max-memory", "--no-orient",
                   "--no-colour-convert", "--force", "--no-clobber", "--module", "--verbose", "--quiet", "--help",
                   "--version"):
        assert option in text
    assert "default" in text and "Exit status" in text


def test_bash_completes_options_and_their_values():
    script = os.path.join(os.path.dirname(__file__), "..", "..", "host", "tgawr-save.bash")
    def complete(*words):
        line = " ".join(words)
        program = (f"source {script}; COMP_WORDS=(tgawr-save {line}); COMP_CWORD={len(words)}; "
                   "_tgawr_save; printf '%s\\n' \"${COMPREPLY[@]}\"")
        return subprocess.run(["bash", "-c", program], capture_output=True, text=True, check=True).stdout.split()
    assert complete("--no-cl") == ["--no-clobber"]
    assert complete("--no-co") == ["--no-colour-convert"]
    assert complete("--no-o") == ["--no-orient"]
    assert complete("--max-m") == ["--max-memory"]
    assert complete("--alpha", "as") == ["associated"]
    assert complete("--rec") == ["--recursive"]
