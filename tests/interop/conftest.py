import os
import shutil
import subprocess
import tempfile

import pytest
from PIL import Image

from inputs import pattern


@pytest.fixture(scope="session")
def save_tool():
    """Runs tgawr-save, by default with the module under test; answers the
    finished process."""
    def run(*args, module=None, env=None):
        command = [os.environ["TGAWR_SAVE"], "--module", module or os.environ["TGAWR_MODULE"], *map(str, args)]
        return subprocess.run(command, capture_output=True, text=True, env={**os.environ, **(env or {})})
    return run


@pytest.fixture
def png(tmp_path):
    """A small RGB PNG."""
    path = tmp_path / "in.png"
    Image.fromarray(pattern(40, 30, 3, 1), "RGB").save(path)
    return path


@pytest.fixture
def shared(png):
    """A folder that every user may write in (pytest's own are root's alone),
    with the input in it."""
    folder = tempfile.mkdtemp(prefix="tgawr-shared-")
    os.chmod(folder, 0o777)
    shutil.copy(png, os.path.join(folder, "in.png"))
    os.chmod(os.path.join(folder, "in.png"), 0o644)
    yield folder
    shutil.rmtree(folder)


@pytest.fixture
def big_inputs(tmp_path):
    """Options converting six larger PNGs, two at a time, into a folder:
    long enough to show progress."""
    inputs = []
    for i in range(6):
        path = tmp_path / f"big{i}.png"
        Image.fromarray(pattern(900, 700, 3, i), "RGB").save(path)
        inputs.append(path)
    out = tmp_path / "out"
    out.mkdir()
    return ["-j", "2", "--out-dir", out, *inputs]
