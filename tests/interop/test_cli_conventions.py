"""tgawr-save keeps the conventions of the command-line tools around it:
standard streams that are closed or full, messages that name things plainly
and escape what they quote, getopt's option errors, inputs that cannot seek,
one check of --out-dir, memory that runs out for one file of a batch, a
progress line that fits its terminal, the manual page and bash completion."""
import os
import pathlib
import re
import resource
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib

import numpy as np
import pytest
from PIL import Image

from inputs import pattern
from test_bad_inputs import png_chunk
from test_cli import as_user, command, read_terminal


@pytest.fixture
def big_png(tmp_path):
    path = tmp_path / "big.png"
    Image.fromarray(pattern(900, 700, 3, 2), "RGB").save(path)
    return path


@pytest.fixture
def shared_folder():
    """A folder every user may look into (pytest's own are root's alone)."""
    folder = tempfile.mkdtemp(prefix="tgawr-conventions-")
    os.chmod(folder, 0o755)
    yield pathlib.Path(folder)
    shutil.rmtree(folder)


# --- closed and full standard streams


@pytest.mark.parametrize("closed", [1, 2])
def test_a_closed_standard_stream_is_not_taken_by_the_output(big_png, tmp_path, closed):
    """With descriptor 1 or 2 closed, the file written must not land on it,
    where messages would go into it."""
    data = big_png.read_bytes()
    output = tmp_path / "out" / "out.tga"
    output.parent.mkdir()
    process = subprocess.Popen(command("-", output), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=lambda: os.close(closed))
    process.stdin.write(data[:200])  # the header: the output is opened, the rows wait
    process.stdin.flush()
    folder = str(output.parent)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        links = {}
        for name in os.listdir(f"/proc/{process.pid}/fd"):
            try:
                links[int(name)] = os.readlink(f"/proc/{process.pid}/fd/{name}")
            except OSError:
                pass
        if any(link.startswith(folder) for link in links.values()):
            break
        time.sleep(0.01)
    process.stdin.write(data[200:])
    process.stdin.close()
    assert process.wait() == 0
    assert links.get(closed) == "/dev/null", links
    assert Image.open(output).size == (900, 700)


@pytest.mark.parametrize("output", ["-", "/dev/stdout"])
def test_a_closed_standard_output_as_the_output_is_an_error(png, output):
    result = subprocess.run(["bash", "-c", 'exec "$@" >&-', "bash", *command(png, output)], capture_output=True,
                            text=True)
    assert result.returncode == 1
    assert result.stderr == "tgawr-save: standard output is closed\n"


def test_a_file_opened_without_truncating_ends_where_the_image_ends(png, tmp_path):
    expected = tmp_path / "expected.tga"
    assert subprocess.run(command("--stamp", png, expected)).returncode == 0
    output = tmp_path / "big.tga"
    output.write_bytes(b"\xee" * 200000)
    result = subprocess.run(["bash", "-c", 'exec "$@" 1<> "$0"', output, *command("--stamp", png, "-")],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert output.read_bytes() == expected.read_bytes()


@pytest.mark.parametrize("closing", [">&-", "2>&-"])
def test_a_batch_with_a_closed_stream_writes_clean_files(png, tmp_path, closing):
    inputs = []
    for i in range(30):
        path = tmp_path / f"in{i:02}.png"
        Image.fromarray(pattern(200, 150, 3, i), "RGB").save(path)
        inputs.append(str(path))
    missing = str(tmp_path / "missing.png")
    expected = tmp_path / "expected"
    expected.mkdir()
    subprocess.run(command("-j", "15", "--out-dir", expected, *inputs), check=True, capture_output=True)
    out = tmp_path / "out"
    out.mkdir()
    script = 'exec "$@" ' + closing
    status = subprocess.run(["bash", "-c", script, "bash", *command("-j", "15", "--out-dir", out, *inputs, missing)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    assert status == 1  # the missing input
    for name in os.listdir(expected):
        assert (out / name).read_bytes() == (expected / name).read_bytes(), name


def write_to(path_or_pipe, args, ignore_sigpipe=False):
    def prepare():
        if ignore_sigpipe:
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    return subprocess.run(command(*args), stdout=path_or_pipe, stderr=subprocess.PIPE, text=True,
                          preexec_fn=prepare)


@pytest.mark.parametrize("case", ["help", "version", "one file", "batch"])
def test_a_message_that_cannot_be_written_fails_the_run(png, tmp_path, case):
    out = tmp_path / "out"
    out.mkdir()
    args = {"help": ["--help"], "version": ["--version"], "one file": [png, out / "one.tga"],
            "batch": ["--out-dir", out, png]}[case]
    with open("/dev/full", "w") as full:
        result = write_to(full, args)
    assert result.returncode == 1
    assert "tgawr-save: write error: No space left on device" in result.stderr
    # A closed pipe, with SIGPIPE ignored as a shell may leave it.
    reader, writer = os.pipe()
    os.close(reader)
    result = write_to(writer, args, ignore_sigpipe=True)
    os.close(writer)
    assert result.returncode == 1 and "write error: Broken pipe" in result.stderr


# --- messages


def test_a_row_the_stream_did_not_take_says_why(big_png):
    result = subprocess.run(command(big_png, "/dev/full"), capture_output=True, text=True)
    assert result.returncode == 1
    assert "the stream did not take image row" in result.stderr
    assert result.stderr.rstrip().endswith(": No space left on device")


def test_standard_input_and_output_are_called_so(png):
    result = subprocess.run(command("-", "out.tga"), input=b"not an image", capture_output=True)
    assert result.returncode == 1
    assert result.stderr.decode().startswith("tgawr-save: standard input: not an image")
    result = subprocess.run(command(png, "-"), capture_output=True)
    assert result.returncode == 0 and result.stderr == b"wrote standard output\n"


@pytest.mark.parametrize("case", ["input name", "option value", "out-dir name", "unknown option"])
def test_control_characters_in_messages_are_escaped(tmp_path, case):
    hostile = "a\x1b]0;owned\x07\nb\x7f"
    if case == "input name":
        path = tmp_path / (hostile + ".png")
        path.write_bytes(b"not an image at all")
        args = [path, tmp_path / "out.tga"]
    elif case == "option value":
        args = ["--alpha=" + hostile, "a", "b.tga"]
    elif case == "unknown option":
        args = ["--" + hostile, "a", "b.tga"]
    else:
        args = ["--out-dir", tmp_path / hostile, "a.png"]
    result = subprocess.run(command(*args), capture_output=True)
    assert result.returncode in (1, 2)
    lines = result.stderr.splitlines()
    assert b"a\\033]0;owned\\007\\nb\\177" in lines[0], lines
    assert not re.search(rb"[\x00-\x08\x0b-\x1f\x7f]", result.stderr), result.stderr


# --- options


@pytest.mark.parametrize("args,message", [
    (("--stamp=3",), "option '--stamp' doesn't allow an argument"),
    (("--s",), "option '--s' is ambiguous; possibilities: '--stamp' '--stamp-size'"),
    (("--bogus",), "unrecognized option '--bogus'"),
    (("-x",), "invalid option -- 'x'"),
    (("--jobs",), "option '--jobs' requires an argument"),
    (("--version", "--bogus"), "unrecognized option '--bogus'"),
    (("--help", "--bogus"), "unrecognized option '--bogus'"),
])
def test_option_errors_in_getopts_words(png, tmp_path, args, message):
    # Options after the operands too, as getopt_long takes them.
    result = subprocess.run(command(png, tmp_path / "out.tga", *args), capture_output=True, text=True)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"tgawr-save: {message}\nTry 'tgawr-save --help'.\n"


@pytest.mark.parametrize("args", [
    ("-j", " 2"), ("-j", "+2"), ("--stamp-size= 9"), ("--max-pixels=\t100"), ("--max-pixels=0x10"),
    ("--gamma= 2.2",), ("--gamma=0x1p1",), ("--gamma=+2.2",), ("--gamma=-2.2",),
])
def test_numbers_with_spaces_signs_or_hex_are_refused(png, tmp_path, args):
    args = (args,) if isinstance(args, str) else args
    result = subprocess.run(command(*args, png, tmp_path / "out.tga"), capture_output=True, text=True)
    assert result.returncode == 2 and "takes a number" in result.stderr
    assert not (tmp_path / "out.tga").exists()


def test_jobs_0_means_one_a_processor(png, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    result = subprocess.run(command("-j", "0", "--out-dir", out, png), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert os.listdir(out) == ["in.tga"]


# --- inputs that cannot seek


def feed_fifo(path, data):
    def write():
        with open(path, "wb") as fifo:
            fifo.write(data)
    thread = threading.Thread(target=write)
    thread.start()
    return thread


@pytest.mark.parametrize("kind", ["fifo", "/dev/stdin", "process substitution", "tiff through a fifo"])
def test_inputs_that_cannot_seek_are_read_as_streams(tmp_path, kind):
    source = tmp_path / ("in.tif" if "tiff" in kind else "in.png")
    Image.fromarray(pattern(50, 20, 3, 4), "RGB").save(source)
    expected = tmp_path / "expected.tga"
    subprocess.run(command(source, expected), check=True, capture_output=True)
    output = tmp_path / "out.tga"
    data = source.read_bytes()
    if kind == "/dev/stdin":
        result = subprocess.run(command("/dev/stdin", output), input=data, capture_output=True)
    elif kind == "process substitution":
        script = 'exec "$@" <(cat "$SOURCE") "$OUTPUT"'
        result = subprocess.run(["bash", "-c", script, "bash", *command()], capture_output=True,
                                env={**os.environ, "SOURCE": str(source), "OUTPUT": str(output)})
    else:
        fifo = tmp_path / "in.fifo"
        os.mkfifo(fifo)
        writer = feed_fifo(fifo, data)
        result = subprocess.run(command(fifo, output), capture_output=True)
        writer.join()
    assert result.returncode == 0, result.stderr
    assert output.read_bytes() == expected.read_bytes()


# --- --out-dir


@pytest.mark.parametrize("problem,reason", [
    ("missing", "No such file or directory"),
    ("a file", "Not a directory"),
    ("not writable", "Permission denied"),
])
def test_an_unusable_out_dir_is_one_error_before_anything_is_written(png, shared_folder, problem, reason):
    folder = shared_folder / "out"
    user = "self"
    if problem == "a file":
        folder.write_bytes(b"")
    elif problem == "not writable":
        folder.mkdir(mode=0o555)
        if os.geteuid() == 0:  # root may write anywhere
            user = "nobody"
    inputs = []
    for i in range(4):
        other = shared_folder / f"in{i}.png"
        other.write_bytes(png.read_bytes())
        os.chmod(other, 0o644)
        inputs.append(other)
    result = subprocess.run(as_user(user, "--out-dir", folder, *inputs), capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stderr == f"tgawr-save: cannot write into {folder}: {reason}\n"
    assert result.stdout == ""
    if folder.is_dir():
        assert os.listdir(folder) == []


# --- memory


def interlaced_png_claiming(width, height):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(b"\0" * 64))
            + png_chunk(b"IEND", b""))


def rle_bmp_claiming(width, height):
    palette = b"\0\0\0\0" * 256
    data = b"\x00\x01"  # the end of the bitmap
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 2835, 2835, 256, 0)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + palette + data


def test_memory_that_runs_out_fails_that_file_and_the_batch_goes_on(png, tmp_path):
    """Each of these needs about 1 GiB, within --max-pixels: ours (the PNG)
    and a library's (gdk-pixbuf's, for the BMP) allocation fails under the
    limit, and the others are converted."""
    (tmp_path / "ours.png").write_bytes(interlaced_png_claiming(16000, 16000))
    (tmp_path / "library.bmp").write_bytes(rle_bmp_claiming(16000, 16000))
    out = tmp_path / "out"
    out.mkdir()
    limit = 512 << 20
    def limited(*args):
        return subprocess.run(command(*args), capture_output=True, text=True,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
    if limited("--help").returncode != 0:
        pytest.skip("this build's sanitizer reserves more address space than the limit")
    inputs = [tmp_path / "ours.png", png, tmp_path / "library.bmp"]
    result = limited("-j", "3", "--out-dir", out, *inputs)
    assert result.returncode == 1, result.stderr
    assert result.stderr.splitlines() == [
        f"tgawr-save: {tmp_path / 'ours.png'}: not enough memory to decode a 16000 x 16000 image",
        f"tgawr-save: {tmp_path / 'library.bmp'}: not enough memory to decode a 16000 x 16000 image"]
    assert result.stdout.splitlines()[-1] == "converted 1, failed 2, skipped 0"
    assert os.listdir(out) == ["in.tga"]


def address_space_floor():
    """The least address space a run needs, to the nearest 8 MiB (a
    thread's stack), or None where a sanitizer reserves it all."""
    def fits(limit):
        return subprocess.run(command("--version"), capture_output=True,
                              preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))).returncode == 0
    low, high = 8 << 20, 4 << 30
    if not fits(high):
        return None
    while high - low > 8 << 20:
        middle = (low + high) // 2
        low, high = (low, middle) if fits(middle) else (middle, high)
    return high


@pytest.mark.parametrize("limit", ["processes", "descriptors", "address space"])
def test_a_batch_of_100_under_a_resource_limit_converts_or_fails_each_file_alone(tmp_path, limit):
    """Threads that cannot start, descriptors and memory that run out: every
    file is converted or fails with a message that says why, and no
    temporary file is left behind."""
    folder = tempfile.mkdtemp(prefix="tgawr-limits-")
    try:
        os.chmod(folder, 0o777)
        inputs = []
        for i in range(100):
            path = os.path.join(folder, f"in{i:03}.png")
            Image.fromarray(pattern(64, 48, 3, i), "RGB").save(path)
            inputs.append(path)
        damaged = os.path.join(folder, "damaged.png")
        open(damaged, "wb").write(open(inputs[0], "rb").read()[:100])
        out = os.path.join(folder, "out")
        os.mkdir(out)
        os.chmod(out, 0o777)
        for path in inputs[::2]:  # half of them replace a TGA file, which is looked at first
            assert subprocess.run(command("--grey", path, os.path.join(out, os.path.basename(path)[:-4] + ".tga")),
                                  capture_output=True).returncode == 0
            os.chmod(os.path.join(out, os.path.basename(path)[:-4] + ".tga"), 0o666)
        args = ["-j", "16", "--out-dir", out, *inputs, damaged]
        if limit == "processes":
            if os.geteuid() != 0:
                pytest.skip("root is above the limit on processes; run as nobody")
            # No thread at all can start for nobody: the run does every job itself.
            wrapped = as_user("nobody", *args)
            result = subprocess.run(wrapped[:4] + ["prlimit", "--nproc=1", "--"] + wrapped[4:], capture_output=True,
                                    text=True)
        else:
            if limit == "descriptors":
                value, kind = 24, resource.RLIMIT_NOFILE
            else:
                floor = address_space_floor()
                if floor is None:
                    pytest.skip("this build's sanitizer reserves more address space than any limit")
                value, kind = floor + (128 << 20), resource.RLIMIT_AS
            result = subprocess.run(command(*args), capture_output=True, text=True,
                                    preexec_fn=lambda: resource.setrlimit(kind, (value, value)))
        assert result.returncode == 1, result.stderr
        errors = result.stderr.splitlines()
        # The damaged input fails, or its output first where things run out.
        assert "damaged.png: " in result.stderr or "damaged.tga: " in result.stderr
        assert "not a TGA file" not in result.stderr
        assert sum("could start only" in line for line in errors) <= 1
        if limit == "processes":
            assert errors[0] == "tgawr-save: could start only 0 of 16 threads (Resource temporarily unavailable); " \
                                "going on with one", errors
        for line in errors:
            assert line.startswith(f"tgawr-save: {folder}/") or "could start only" in line, line
        if limit == "descriptors":
            assert all("Too many open files" in line for line in errors if damaged not in line), errors
        converted, failed = map(int, re.search(r"converted (\d+), failed (\d+)", result.stdout).groups())
        assert converted + failed == 101 and failed >= 1
        assert not [name for name in os.listdir(out) if name.startswith(".")]
        for path in inputs:
            name = os.path.basename(path)[:-4] + ".tga"
            if f"wrote {out}/{name}" in result.stdout:
                assert Image.open(os.path.join(out, name)).mode == "RGB"
    finally:
        shutil.rmtree(folder)


# --- progress


def progress_lines(shown):
    """The lines drawn, each without its carriage return and escapes."""
    return [re.sub(r"\x1b\[K", "", part) for part in shown.split("\r") if part.strip(" \x1b[K")]


def test_progress_is_never_wider_than_the_terminal(big_inputs):
    status, shown = read_terminal(big_inputs, columns=20)
    assert status == 0
    lines = progress_lines(shown)
    assert lines and all(len(line) <= 19 for line in lines), lines
    assert any(line.startswith("0 of 6 files") or line.startswith("1 of 6 files") for line in lines)


@pytest.mark.parametrize("term", ["dumb", None])
def test_a_dumb_terminal_gets_no_escape_sequences(big_inputs, term):
    status, shown = read_terminal(big_inputs, term=term)
    assert status == 0
    assert "of 6 files" in shown and "\x1b" not in shown
    # Erased with spaces at the end.
    last = shown.split("\r")
    assert last[-1] == "" and last[-2].strip() == ""


def test_time_left_counts_bytes_not_files(tmp_path):
    """After a tiny file, a huge one is left: counted by files the time left
    would equal the time spent, counted by bytes it is far longer."""
    tiny = tmp_path / "a-tiny.png"
    Image.new("RGB", (1, 1)).save(tiny)
    huge = tmp_path / "b-huge.png"
    noise = np.random.default_rng(1).integers(0, 256, (1200, 2500, 3), dtype=np.uint8)
    Image.fromarray(noise, "RGB").save(huge)
    assert huge.stat().st_size > 50_000 * tiny.stat().st_size
    out = tmp_path / "out"
    out.mkdir()
    status, shown = read_terminal(["-j", "1", "--out-dir", out, tiny, huge])
    assert status == 0
    after_tiny = [line for line in progress_lines(shown) if line.startswith("1 of 2 files")]
    assert after_tiny, shown
    minutes, seconds = re.search(r"(\d+):(\d\d) left", after_tiny[0]).groups()
    assert int(minutes) * 60 + int(seconds) >= 2, after_tiny[0]


# --- the manual page


@pytest.mark.skipif("TGAWR_MAN_PAGE" not in os.environ, reason="no manual page in this build")
def test_the_manual_page_has_its_sections_and_no_build_path():
    page = open(os.environ["TGAWR_MAN_PAGE"]).read()
    sections = re.findall(r"^\.SH (.+)$", page, re.M)
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", '"EXIT STATUS"', "ENVIRONMENT", "FILES",
                    "EXAMPLES", '"SEE ALSO"'):
        assert section in sections, sections
    examples = page.split(".SH EXAMPLES")[1].split(".SH")[0]
    assert examples.count(".TP") >= 4  # one example a paragraph
    assert "TGAWR_MODULE" in page.split(".SH ENVIRONMENT")[1].split(".SH")[0]
    for path in (os.environ["TGAWR_MODULE"], os.path.dirname(os.environ["TGAWR_SAVE"]),
                 os.path.dirname(os.path.dirname(os.environ["TGAWR_SAVE"]))):
        assert path not in page


# --- bash completion


def complete(words, cword, cwd):
    script = os.path.join(os.path.dirname(__file__), "..", "..", "host", "tgawr-save.bash")
    program = ('source "$SCRIPT"; COMP_WORDS=("$@"); COMP_CWORD=$CWORD; _tgawr_save; '
               'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", program, "bash", "tgawr-save", *words], capture_output=True, text=True,
                            check=True, cwd=cwd, env={**os.environ, "SCRIPT": os.path.abspath(script),
                                                      "CWORD": str(cword)})
    return [line for line in result.stdout.split("\n") if line]


@pytest.mark.parametrize("words,cword,expected", [
    (["my"], 1, ["my photo.png"]),                        # a name with a space, whole
    (["--out-dir", "ou"], 2, ["out dir"]),
    (["--out-dir=ou"], 1, ["--out-dir=out dir"]),          # = not a word break
    (["--alpha", "=", "as"], 3, ["associated"]),           # = a word break, as bash has it
    (["--alpha", "="], 2, ["unassociated", "associated", "unspecified"]),
    (["--alpha=un"], 1, ["--alpha=unassociated", "--alpha=unspecified"]),
    (["-qd", "ou"], 2, ["out dir"]),                       # a short option's value, bundled
    (["-"], 1, None),                                      # short options as well as long
    (["--", "-"], 2, ["-dash.png"]),                       # nothing but files after --
    (["--", "--no"], 2, []),
    (["--no-cl"], 1, ["--no-clobber"]),
])
def test_bash_completes_names_with_spaces_values_and_short_options(tmp_path, words, cword, expected):
    (tmp_path / "my photo.png").write_bytes(b"")
    (tmp_path / "-dash.png").write_bytes(b"")
    (tmp_path / "out dir").mkdir()
    replies = complete(words, cword, tmp_path)
    if expected is None:
        assert {"-d", "-j", "-f", "-n", "-v", "-q", "-h", "--out-dir", "--version"} <= set(replies)
    else:
        assert replies == expected
