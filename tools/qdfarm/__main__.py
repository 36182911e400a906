#!/usr/bin/python3
"""The qdfarm command. The build copies this file to bin/qdfarm, beside
qdrender, and the package to @QD_INSTALL_PYTHON_DIR@/qdfarm/ of the same
tree, where this finds it (an installed tree likewise, wherever it is)."""

import os
import sys

# An installed tree stays as installed: no __pycache__ written into it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))),
                                *"@QD_INSTALL_PYTHON_DIR@".split("/")))

from qdfarm.cli import main  # noqa: E402

sys.exit(main(sys.argv[1:]))
