import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def save_tool():
    """Runs tgawr-save, by default with the module under test; answers the
    finished process."""
    def run(*args, module=None, env=None):
        command = [os.environ["TGAWR_SAVE"], "--module", module or os.environ["TGAWR_MODULE"], *map(str, args)]
        return subprocess.run(command, capture_output=True, text=True, env={**os.environ, **(env or {})})
    return run
