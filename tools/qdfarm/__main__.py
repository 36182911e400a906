#!/usr/bin/python3
"""The qdfarm command. The build copies this file to bin/qdfarm, beside
qdrender, and the package to lib/qdfarm/, where this finds it."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "lib"))

from qdfarm.cli import main  # noqa: E402

sys.exit(main(sys.argv[1:]))
