"""tgawr-save under adversity: interrupted, raced by another run or another
program, replacing files of other modes and owners, following links in
shared folders, writing standard output. Each race is made deterministic by
holding the input pipe open: the tool has started writing and waits for the
rest of the image while the test changes the world around it."""
import os
import pty
import resource
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

import numpy as np
import pytest
from PIL import Image

from inputs import pattern
from test_cli import as_user, command

ROOT = os.geteuid() == 0
NOBODY = 65534
needs_root = pytest.mark.skipif(not ROOT, reason="changes owners; runs as root")


def ppm(width, height, shift):
    """A raw PPM, which is decoded row by row as its bytes come in."""
    return f"P6 {width} {height} 255\n".encode() + pattern(width, height, 3, shift).tobytes()


def wait_for(condition, what):
    """Waits for a condition the tool brings about; a generous deadline only
    keeps a broken tool from hanging the run."""
    deadline = time.monotonic() + 30
    while not condition():
        assert time.monotonic() < deadline, f"gave up waiting for {what}"
        time.sleep(0.01)


class HeldInput:
    """tgawr-save converting standard input that is held open half way: it
    has created its temporary file and waits for the rest of the image."""

    def __init__(self, args, folder, shift=0, **popen):
        self.folder = folder
        self.before = set(os.listdir(folder))
        self.data = ppm(600, 400, shift)
        self.process = subprocess.Popen(command(*args), stdin=subprocess.PIPE,
                                        stdout=popen.pop("stdout", subprocess.PIPE),
                                        stderr=popen.pop("stderr", subprocess.PIPE), **popen)
        self.process.stdin.write(self.data[:len(self.data) // 2])
        self.process.stdin.flush()
        wait_for(lambda: self.new_files(), "the temporary file")

    def new_files(self):
        return sorted(set(os.listdir(self.folder)) - self.before)

    def finish(self):
        """Gives the rest of the image; answers (status, stdout, stderr)."""
        out, err = self.process.communicate(self.data[len(self.data) // 2:])
        return self.process.returncode, (out or b"").decode(), (err or b"").decode()

    def stop(self, number):
        self.process.send_signal(number)
        status = self.process.wait(30)
        self.process.stdin.close()
        return status


def tga_pixels(path):
    return np.asarray(Image.open(path).convert("RGB"))


# Interrupts.

@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE])
def test_an_interrupt_removes_the_temporary_file_and_ends_by_its_signal(tmp_path, number):
    out = tmp_path / "out"
    out.mkdir()
    held = HeldInput(["-", out / "img.tga"], out)
    assert held.stop(number) == -number
    assert os.listdir(out) == []
    # Nothing is in the way of the next run.
    again = subprocess.run(command("-", out / "img.tga"), input=ppm(20, 10, 0), capture_output=True)
    assert again.returncode == 0, again.stderr
    assert os.listdir(out) == ["img.tga"]


@pytest.mark.parametrize("ending", ["signal", "truncated input"])
def test_a_renamed_output_folder_keeps_no_temporary_file(tmp_path, ending):
    out = tmp_path / "out"
    out.mkdir()
    held = HeldInput(["-", out / "img.tga"], out)
    moved = tmp_path / "moved"
    os.rename(out, moved)
    if ending == "signal":
        assert held.stop(signal.SIGTERM) == -signal.SIGTERM
    else:
        held.process.stdin.close()
        assert held.process.wait(30) == 1
    assert os.listdir(moved) == []


def feed_fifo(fifo, data, go_on=None):
    """Writes `data` into the FIFO, then waits for `go_on` before closing it."""
    try:
        with open(fifo, "wb") as pipe:
            pipe.write(data)
            pipe.flush()
            if go_on:
                go_on.wait(30)
    except BrokenPipeError:
        pass


def release_fifo(fifo, feeder):
    """Lets a feeder still waiting for a reader go."""
    if feeder.is_alive():
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
    feeder.join()


def test_a_file_size_limit_ends_the_run_by_its_signal_without_a_leftover(tmp_path):
    """The limit stops the writing of the temporary file half way."""
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.RLIM_INFINITY))
    result = subprocess.run(command("-", tmp_path / "img.tga"), input=ppm(600, 400, 0), capture_output=True,
                            preexec_fn=limit)
    assert result.returncode == -signal.SIGXFSZ
    assert os.listdir(tmp_path) == []


def fifo_inputs_work(folder):
    fifo = os.path.join(folder, "probe.ppm")
    os.mkfifo(fifo)
    feeder = threading.Thread(target=feed_fifo, args=(fifo, ppm(2, 2, 0)))
    feeder.start()
    result = subprocess.run(command(fifo, os.path.join(folder, "probe.tga")), capture_output=True)
    release_fifo(fifo, feeder)
    return result.returncode == 0


def test_an_interrupt_removes_the_temporary_files_of_every_conversion_in_progress(tmp_path):
    if not fifo_inputs_work(str(tmp_path)):
        pytest.skip("FIFO inputs are not read yet")
    count = 4
    data = ppm(600, 400, 0)
    go_on = threading.Event()
    fifos = [tmp_path / f"in{i}.ppm" for i in range(count)]
    feeders = []
    for fifo in fifos:
        os.mkfifo(fifo)
        feeders.append(threading.Thread(target=feed_fifo, args=(fifo, data[:len(data) // 2], go_on)))
        feeders[-1].start()
    out = tmp_path / "out"
    out.mkdir()
    process = subprocess.Popen(command("-j", count, "--out-dir", out, *fifos), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    wait_for(lambda: len(os.listdir(out)) == count, "a temporary file for each input")
    process.send_signal(signal.SIGTERM)
    assert process.wait(30) == -signal.SIGTERM
    go_on.set()
    for fifo, feeder in zip(fifos, feeders):
        release_fifo(fifo, feeder)
    assert os.listdir(out) == []


@pytest.mark.parametrize("term", ["xterm", "dumb"])
def test_an_interrupt_erases_the_progress_line(tmp_path, term):
    primary, secondary = pty.openpty()
    held = HeldInput(["-", tmp_path / "img.tga"], tmp_path, stderr=secondary, env={**os.environ, "TERM": term})
    os.close(secondary)
    shown = b""

    def read_terminal(timeout):
        nonlocal shown
        while select.select([primary], [], [], timeout)[0]:
            try:
                chunk = os.read(primary, 4096)
            except OSError:
                return
            if not chunk:
                return
            shown += chunk

    wait_for(lambda: read_terminal(0) or b"row " in shown, "the progress line")
    assert held.stop(signal.SIGINT) == -signal.SIGINT
    read_terminal(1)
    os.close(primary)
    if term == "dumb":  # spaces over the line, no escape sequence
        *_, line, spaces, end = shown.split(b"\r")
        assert b"\x1b" not in shown and line.startswith(b"row ") and end == b""
        assert spaces == b" " * len(line.rstrip(b" "))
    else:
        assert shown.endswith(b"\r\x1b[K")
    assert os.listdir(tmp_path) == []


# Temporary names.

def test_a_killed_run_leaves_a_private_temporary_file_that_blocks_nothing(tmp_path):
    held = HeldInput(["-", tmp_path / "img.tga"], tmp_path)
    (leftover,) = held.new_files()
    assert held.stop(signal.SIGKILL) == -signal.SIGKILL  # no handler can clean this up
    info = os.stat(tmp_path / leftover)
    assert stat.S_IMODE(info.st_mode) == 0o600
    assert leftover.startswith(".") and len(leftover) < 20
    again = subprocess.run(command("-", tmp_path / "img.tga"), input=ppm(20, 10, 0), capture_output=True)
    assert again.returncode == 0, again.stderr
    assert sorted(os.listdir(tmp_path)) == sorted([leftover, "img.tga"])


def test_an_output_name_of_255_bytes_is_written(png, tmp_path):
    name = "a" * 251 + ".tga"
    result = subprocess.run(command(png, tmp_path / name), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path)) == sorted(["in.png", name])
    assert Image.open(tmp_path / name).size == (40, 30)


# Files that appear or change during the conversion.

def test_two_runs_on_one_output_both_succeed_and_the_last_one_wins(png, tmp_path):
    output = tmp_path / "img.tga"
    first = HeldInput(["-", output], tmp_path, shift=5)
    second = subprocess.run(command(png, output), capture_output=True, text=True)
    assert second.returncode == 0, second.stderr
    assert Image.open(output).size == (40, 30)
    status, _, err = first.finish()
    assert status == 0, err
    np.testing.assert_array_equal(tga_pixels(output), pattern(600, 400, 3, 5))
    assert sorted(os.listdir(tmp_path)) == ["img.tga", "in.png"]


def save_png_in_place(path, source):
    """Another program saving a PNG over the file, in place."""
    with open(path, "r+b") as file:
        file.write(source.read_bytes())
        file.truncate()


def save_png_by_rename(path, source):
    """Another program saving a PNG the careful way: a new file renamed over it."""
    shutil.copy(source, str(path) + ".new")
    os.rename(str(path) + ".new", path)


def plant_link(path, source):
    """A link to another file planted at the output's name."""
    os.symlink(source, path)


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("at_start,meanwhile,options,status,kept,phrase", [
    # A PNG saved where nothing was.
    (False, save_png_by_rename, (), 1, True, "appeared during the conversion"),
    (False, save_png_by_rename, ("-n",), 0, True, "skipped"),
    (False, save_png_by_rename, ("-f",), 0, False, ""),
    # A PNG saved over the TGA file that was to be replaced.
    (True, save_png_by_rename, (), 1, True, "changed during the conversion"),
    (True, save_png_in_place, (), 1, True, "changed during the conversion"),
    (True, save_png_in_place, ("-f",), 0, False, ""),
    # A link: replaced itself with --force, its target untouched.
    (False, plant_link, (), 1, True, "appeared during the conversion"),
    (False, plant_link, ("-f",), 0, False, ""),
])
def test_a_file_saved_at_the_output_meanwhile_is_judged_by_the_same_rules(png, tmp_path, at_start, meanwhile, options,
                                                                         status, kept, phrase):
    output = tmp_path / "img.tga"
    source = png.read_bytes()
    if at_start:
        assert subprocess.run(command("--grey", png, output)).returncode == 0
    held = HeldInput([*options, "-", output], tmp_path)
    meanwhile(output, png)
    result, out, err = held.finish()
    assert result == status, err
    assert phrase in out + err
    if status == 1:
        assert str(output) in err
    if kept:
        assert output.read_bytes() == source
    else:
        np.testing.assert_array_equal(tga_pixels(output), pattern(600, 400, 3, 0))
        assert not output.is_symlink() and stat.S_IMODE(os.stat(output).st_mode) == 0o666 & ~current_umask()
    assert png.read_bytes() == source
    assert sorted(os.listdir(tmp_path)) == ["img.tga", "in.png"]


# Modes and owners.

@pytest.mark.parametrize("mode", [0o600, 0o640, 0o755])
def test_a_replaced_file_keeps_its_permissions(png, tmp_path, mode):
    output = tmp_path / "img.tga"
    assert subprocess.run(command(png, output)).returncode == 0
    os.chmod(output, mode)
    result = subprocess.run(command("--grey", png, output), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert stat.S_IMODE(os.stat(output).st_mode) == mode
    assert Image.open(output).mode == "L"


@pytest.mark.parametrize("mask", [0o022, 0o027, 0o000])
def test_a_new_output_takes_0666_less_the_umask(png, tmp_path, mask):
    output = tmp_path / "img.tga"
    result = subprocess.run(command(png, output), capture_output=True, text=True, preexec_fn=lambda: os.umask(mask))
    assert result.returncode == 0, result.stderr
    assert stat.S_IMODE(os.stat(output).st_mode) == 0o666 & ~mask


@needs_root
def test_root_keeps_the_owner_and_group_of_a_replaced_file(png, tmp_path):
    output = tmp_path / "img.tga"
    assert subprocess.run(command(png, output)).returncode == 0
    os.chown(output, NOBODY, 100)
    os.chmod(output, 0o640)
    assert subprocess.run(command("--grey", png, output)).returncode == 0
    info = os.stat(output)
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (NOBODY, 100, 0o640)


@needs_root
@pytest.mark.parametrize("owner,mode,runner,options,replaced", [
    # Not writable by the user: as cp, not replaced without --force.
    ("nobody", 0o444, "nobody", (), False),
    ("nobody", 0o444, "nobody", ("-f",), True),
    ("root", 0o644, "nobody", (), False),
    ("root", 0o644, "nobody", ("-f",), True),
    # Root may write anything, as cp does.
    ("nobody", 0o444, "root", (), True),
])
def test_a_file_the_user_may_not_write_needs_force(shared, owner, mode, runner, options, replaced):
    output = os.path.join(shared, "img.tga")
    assert subprocess.run(command(os.path.join(shared, "in.png"), output)).returncode == 0
    os.chown(output, NOBODY if owner == "nobody" else 0, NOBODY if owner == "nobody" else 0)
    os.chmod(output, mode)
    before = open(output, "rb").read()
    result = subprocess.run(as_user(runner, *options, "--grey", os.path.join(shared, "in.png"), output),
                            capture_output=True, text=True)
    assert result.returncode == (0 if replaced else 1), result.stderr
    info = os.stat(output)
    assert stat.S_IMODE(info.st_mode) == mode
    if replaced:
        assert Image.open(output).mode == "L"
        # Owner and group are kept where the user may set them.
        assert info.st_uid == (NOBODY if runner == "nobody" or owner == "nobody" else 0)
    else:
        assert "not writable; --force replaces it" in result.stderr
        assert open(output, "rb").read() == before
    assert sorted(os.listdir(shared)) == ["img.tga", "in.png"]


# Links in shared folders.

@needs_root
@pytest.mark.parametrize("folder_mode,link_owner,runner,followed", [
    (0o1777, NOBODY, "root", False),   # planted by another user: refused
    (0o1777, 12345, "nobody", False),
    (0o1777, 0, "nobody", True),       # the folder's owner's link
    (0o1777, NOBODY, "nobody", True),  # the user's own link
    (0o0777, NOBODY, "root", True),    # not sticky: not a shared folder
])
@pytest.mark.parametrize("linked", ["output", "folder"])
def test_a_link_planted_in_a_sticky_shared_folder_is_not_followed(shared, folder_mode, link_owner, runner, followed,
                                                                   linked):
    victims = tempfile.mkdtemp(prefix="tgawr-victims-")
    try:
        os.chmod(victims, 0o777)
        victim = os.path.join(victims, "victim.tga")
        os.chmod(shared, folder_mode)
        link = os.path.join(shared, "link.tga" if linked == "output" else "link")
        os.symlink(victim if linked == "output" else victims, link)
        os.lchown(link, link_owner, link_owner)
        output = link if linked == "output" else os.path.join(link, "victim.tga")
        result = subprocess.run(as_user(runner, os.path.join(shared, "in.png"), output), capture_output=True,
                                text=True)
        assert os.path.islink(link)
        if followed:
            assert result.returncode == 0, result.stderr
            assert Image.open(victim).size == (40, 30)
        else:
            assert result.returncode == 1
            assert "not followed" in result.stderr and link in result.stderr
            assert not os.path.exists(victim)
        assert sorted(os.listdir(shared)) == ["in.png", os.path.basename(link)]
    finally:
        shutil.rmtree(victims)


# Standard output.

@pytest.mark.parametrize("opening,output", [("r+b", "-"), ("ab", "-"), ("r+b", "/dev/stdout")])
def test_standard_output_on_an_input_is_refused(png, opening, output):
    before = png.read_bytes()
    with open(png, opening) as stdout:
        result = subprocess.run(command(png, output), stdout=stdout, stderr=subprocess.PIPE, text=True)
    assert result.returncode == 1
    assert f"{png}: input file is output file" in result.stderr
    assert png.read_bytes() == before


def test_a_tga_file_goes_to_a_terminal_only_with_force(tmp_path):
    png = tmp_path / "small.png"  # small enough for the terminal to take it all
    Image.fromarray(pattern(4, 4, 3, 1), "RGB").save(png)
    primary, secondary = pty.openpty()
    try:
        refused = subprocess.run(command(png, "-"), stdout=secondary, stderr=subprocess.PIPE, text=True)
        assert refused.returncode == 1 and "terminal" in refused.stderr and "--force" in refused.stderr
        assert not select.select([primary], [], [], 0)[0]  # nothing was written there
        forced = subprocess.run(command("-f", png, "-"), stdout=secondary, stderr=subprocess.PIPE, text=True)
        assert forced.returncode == 0, forced.stderr
        assert select.select([primary], [], [], 1)[0]
    finally:
        os.close(primary)
        os.close(secondary)


@pytest.mark.parametrize("name,options", [("/dev/stdout", ()), ("/dev/stdout", ("-f",)), ("/dev/fd/1", ()),
                                          ("/proc/self/fd/1", ())])
def test_a_descriptor_name_redirected_to_a_file_writes_that_file_in_place(png, tmp_path, name, options):
    output = tmp_path / "img.tga"
    output.write_bytes(b"")
    os.link(output, tmp_path / "other-name.tga")
    inode = os.stat(output).st_ino
    with open(output, "wb") as stdout:
        result = subprocess.run(command(*options, png, name), stdout=stdout, stderr=subprocess.PIPE, text=True)
    assert result.returncode == 0, result.stderr
    assert os.stat(output).st_ino == inode and os.stat(output).st_nlink == 2
    assert (tmp_path / "other-name.tga").read_bytes()[-18:] == b"TRUEVISION-XFILE.\0"
    assert Image.open(output).size == (40, 30)
    assert sorted(os.listdir(tmp_path)) == ["img.tga", "in.png", "other-name.tga"]


# A folder swapped by another user while the run reads its input.

def as_nobody_shell(script, *args):
    subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sh", "-c", script,
                    "sh", *map(str, args)], check=True)


@pytest.fixture
def swappable(png):
    """A sticky shared folder holding a folder of nobody's, and a folder of
    root's alone that nobody would like root to write into."""
    shared = tempfile.mkdtemp(prefix="tgawr-sticky-")
    private = tempfile.mkdtemp(prefix="tgawr-private-")
    try:
        os.chmod(shared, 0o1777)
        users = os.path.join(shared, "udir")
        os.mkdir(users)
        os.chown(users, NOBODY, NOBODY)
        yield shared, users, private
    finally:
        shutil.rmtree(shared)
        shutil.rmtree(private)


def swap_for_link(users, private):
    """Nobody moves the folder aside and leaves a link to root's in its place."""
    as_nobody_shell('mv "$1" "$1.old" && ln -s "$2" "$1"', users, private)


@needs_root
@pytest.mark.parametrize("options", [(), ("-f",)])
def test_a_folder_swapped_for_a_link_during_the_run_is_not_written_through(swappable, options):
    shared, users, private = swappable
    held = HeldInput([*options, "-", os.path.join(users, "shadow.tga")], users)
    swap_for_link(users, private)
    status, _, err = held.finish()
    assert os.listdir(private) == []
    # Written into the folder it opened, wherever that went.
    assert status == 0, err
    assert os.listdir(users + ".old") == ["shadow.tga"]
    np.testing.assert_array_equal(tga_pixels(os.path.join(users + ".old", "shadow.tga")), pattern(600, 400, 3, 0))


@needs_root
def test_a_batch_into_a_folder_swapped_for_a_link_writes_nothing_through_it(swappable, png, tmp_path):
    shared, users, private = swappable
    victim = os.path.join(private, "img01.tga")
    assert subprocess.run(command(png, victim)).returncode == 0
    before = open(victim, "rb").read()
    fifo = tmp_path / "img00.ppm"
    os.mkfifo(fifo)
    data = ppm(600, 400, 0)
    go_on = threading.Event()
    feeder = threading.Thread(target=feed_fifo, args=(fifo, data[:len(data) // 2], go_on))
    feeder.start()
    inputs = [fifo, tmp_path / "img01.png", tmp_path / "img03.png"]
    for path in inputs[1:]:
        shutil.copy(png, path)
    process = subprocess.Popen(command("-j", "1", "--out-dir", users, *inputs), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    wait_for(lambda: os.listdir(users), "the temporary file")
    swap_for_link(users, private)
    go_on.set()
    release_fifo(fifo, feeder)
    out, err = process.communicate(timeout=30)
    assert process.returncode == 1
    assert sorted(os.listdir(private)) == ["img01.tga"] and open(victim, "rb").read() == before
    assert err.count("not followed") == 2, err
    assert os.listdir(users + ".old") == []  # the first input was cut short


# A file that appears between the last look and the exchange, put there by
# a shim around the calls that put the output in place.

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static void meanwhile(void) {
    static int done;
    const char *from = getenv("SHIM_FROM"), *to = getenv("SHIM_TO");
    if (done++ || !from || !to) return;
    syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0);
}

int rename(const char *from, const char *to) {
    meanwhile();
    return ((int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename"))(from, to);
}

int renameat(int a, const char *from, int b, const char *to) {
    meanwhile();
    return ((int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat"))(a, from, b, to);
}

int renameat2(int a, const char *from, int b, const char *to, unsigned flags) {
    if (flags != RENAME_NOREPLACE) meanwhile();
    return ((int (*)(int, const char *, int, const char *, unsigned))dlsym(RTLD_NEXT, "renameat2"))(a, from, b, to,
                                                                                                 flags);
}
"""


@pytest.fixture(scope="session")
def rename_shim(tmp_path_factory):
    folder = tmp_path_factory.mktemp("shim")
    (folder / "shim.c").write_text(SHIM)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", folder / "shim.so", folder / "shim.c", "-ldl"], check=True)
    env = {**os.environ, "LD_PRELOAD": str(folder / "shim.so")}
    if subprocess.run(command("--help"), env=env, capture_output=True).returncode != 0:
        pytest.skip("this build's sanitizer must come first among the libraries")
    return env


@pytest.mark.parametrize("appearing,options,status,kept", [
    ("png", (), 1, True),     # a PNG saved over the TGA file: kept, the run says why
    ("png", ("-f",), 0, False),
    ("tga", (), 0, False),     # another TGA file: replaced, taking its mode
])
def test_a_file_saved_between_the_last_look_and_the_exchange_is_judged_again(png, tmp_path, rename_shim, appearing,
                                                                              options, status, kept):
    output = tmp_path / "img.tga"
    assert subprocess.run(command("--grey", png, output)).returncode == 0
    arriving = tmp_path / "arriving.tga"
    if appearing == "png":
        shutil.copy(png, arriving)
    else:
        assert subprocess.run(command(png, arriving), env={**os.environ, "LD_PRELOAD": ""}).returncode == 0
        os.chmod(arriving, 0o604)
    before = arriving.read_bytes()
    env = {**rename_shim, "SHIM_FROM": str(arriving), "SHIM_TO": str(output)}
    result = subprocess.run(command(*options, "-", output), input=ppm(60, 40, 0), capture_output=True, env=env)
    assert result.returncode == status, result.stderr
    if kept:
        assert output.read_bytes() == before
        assert b"changed during the conversion" in result.stderr
    else:
        np.testing.assert_array_equal(tga_pixels(output), pattern(60, 40, 3, 0))
        if appearing == "tga":
            assert stat.S_IMODE(os.stat(output).st_mode) == 0o604
    assert sorted(os.listdir(tmp_path)) == ["img.tga", "in.png"]


@needs_root
def test_the_mode_and_owner_are_those_of_the_file_when_it_is_replaced(png, tmp_path):
    output = tmp_path / "img.tga"
    assert subprocess.run(command(png, output)).returncode == 0
    held = HeldInput(["-", output], tmp_path)
    os.chmod(output, 0o400)
    os.chown(output, NOBODY, NOBODY)
    status, _, err = held.finish()
    assert status == 0, err
    info = os.stat(output)
    assert (stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid) == (0o400, NOBODY, NOBODY)
    np.testing.assert_array_equal(tga_pixels(output), pattern(600, 400, 3, 0))


@needs_root
def test_a_tga_file_that_cannot_be_read_is_not_called_something_else(shared):
    output = os.path.join(shared, "img.tga")
    assert subprocess.run(as_user("nobody", os.path.join(shared, "in.png"), output)).returncode == 0
    os.chmod(output, 0o200)
    result = subprocess.run(as_user("nobody", "--grey", os.path.join(shared, "in.png"), output), capture_output=True,
                            text=True)
    assert result.returncode == 1
    assert "not a TGA file" not in result.stderr
    assert "cannot be read to tell whether it is a TGA file: Permission denied" in result.stderr, result.stderr
    assert sorted(os.listdir(shared)) == ["img.tga", "in.png"]


def test_every_descriptor_of_a_run_is_closed_on_exec(tmp_path):
    """Nothing the run opens would be handed to a program it started: the
    temporary file, the copy of standard output, the folder."""
    data = ppm(600, 400, 0)
    for output, expected in (("-", 1), (tmp_path / "img.tga", 3)):
        with open(tmp_path / "stdout", "wb") as stdout:
            process = subprocess.Popen(command("-", output), stdin=subprocess.PIPE, stdout=stdout,
                                       stderr=subprocess.DEVNULL)
            process.stdin.write(data[:len(data) // 2])
            process.stdin.flush()
            own = f"/proc/{process.pid}/fd"
            wait_for(lambda: sum(int(name) > 2 for name in os.listdir(own)) >= expected, "its descriptors")
            flags = {}
            for name in os.listdir(own):
                if int(name) > 2:
                    info = open(f"/proc/{process.pid}/fdinfo/{name}").read()
                    flags[os.readlink(f"{own}/{name}")] = int(info.split("flags:")[1].split()[0], 8)
            process.kill()
            process.wait()
            process.stdin.close()
        assert {name: bool(value & os.O_CLOEXEC) for name, value in flags.items()} == {name: True for name in flags}
