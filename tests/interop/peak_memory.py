"""Runs tgawr-save and measures its peak resident memory. GNU time measures
it: a child's peak counts what its parent held when it was forked, and pytest
is larger than the ceilings the tests set."""
import functools
import os
import subprocess
import tempfile


@functools.lru_cache(maxsize=None)
def sanitized():
    """Whether tgawr-save is the AddressSanitizer build, whose shadow memory
    adds to every peak."""
    with open(os.environ["TGAWR_SAVE"], "rb") as program:
        return b"AddressSanitizer" in program.read()


def measure(*args, stdin=None, stdout=subprocess.DEVNULL, env=None):
    """Runs tgawr-save with `args`; answers (status, standard error, peak RSS
    in MiB)."""
    with tempfile.NamedTemporaryFile("r") as peak:
        command = ["/usr/bin/time", "-f", "%M", "-o", peak.name, os.environ["TGAWR_SAVE"], "--module",
                   os.environ["TGAWR_MODULE"], *map(str, args)]
        result = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=env)
        return result.returncode, result.stderr.decode(), int(peak.read().split()[-1]) / 1024
