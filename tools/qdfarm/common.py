"""Shared by every command: the error that ends one, the checked standard
output, whole-number arguments, and running the tools qdfarm drives."""

import os
import re
import shutil
import subprocess
import sys


class Error(Exception):
    """Whatever stops a command (bad input, a refusal, a tool that failed):
    one line on stderr, exit status 2."""


def say(line):
    """One line on the standard output, every write checked."""
    try:
        sys.stdout.write(line + "\n")
    except OSError as e:
        raise Error(f"cannot write the standard output: {e.strerror}")


def flush_stdout():
    try:
        sys.stdout.flush()
    except OSError as e:
        # What is left in the buffer goes nowhere, so that the interpreter's
        # own flush on the way out does not fail a second time.
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except OSError:
            pass
        raise Error(f"cannot write the standard output: {e.strerror}")


def whole(text, what, low, high):
    """`text` as a whole number from low to high, else an Error naming `what`."""
    if not re.fullmatch(r"[0-9]+", text or ""):
        raise Error(f"{what} {text}: expects a whole number")
    v = int(text)
    if v < low or v > high:
        raise Error(f"{what} {text}: must be from {low} to {high}")
    return v


def tool(name):
    """The path of a Slurm client command."""
    path = shutil.which(name)
    if not path:
        raise Error(f"{name}: not found on PATH (is Slurm's client installed and configured?)")
    return path


def run(argv, what, *, last_line=False, cwd=None, env=None, stdin=None):
    """Runs argv (a list, never a shell string) and returns its standard
    output; a failure is an Error with `what` and the first (or last) line
    the tool printed. `stdin`: text for its standard input."""
    try:
        p = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd,
                           env=env)
    except OSError as e:
        raise Error(f"{what}: cannot run {argv[0]} ({e.strerror})")
    if p.returncode != 0:
        lines = [l.strip() for l in (p.stderr + p.stdout).splitlines() if l.strip()]
        line = lines[-1 if last_line else 0] if lines else f"{argv[0]} exited with status {p.returncode}"
        raise Error(f"{what}: {line}")
    return p.stdout


def program():
    """This program's own path (bin/qdfarm), which the jobs run."""
    return os.path.realpath(sys.argv[0])


def find_qdrender(given):
    """The qdrender to run: `given`, else the one beside qdfarm."""
    qdrender = given or os.path.join(os.path.dirname(program()), "qdrender")
    if os.sep not in qdrender:
        qdrender = shutil.which(qdrender) or qdrender
    qdrender = os.path.abspath(qdrender)
    if not os.path.isfile(qdrender) or not os.access(qdrender, os.X_OK):
        raise Error(f"{qdrender}: qdrender not found or not executable (see --qdrender)")
    return qdrender

