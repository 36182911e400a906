"""What the jobs run on the nodes: a tile task renders its band into its
part file with the job's kernel set; the stitch job stitches the frame's
parts, then removes them."""

import os
import re
import shlex
import shutil

from . import jobs, kernels
from .common import Error, flush_stdout, say, whole
from .stitch import Refused, stitch


def tile(args):
    """One array task. qdrender writes the part under a temporary name and
    renames it when complete, so a killed task leaves no file under the
    part's name."""
    task = os.environ.get("SLURM_ARRAY_TASK_ID")
    if task is None:
        raise Error("_tile runs inside a Slurm array task (SLURM_ARRAY_TASK_ID is not set)")
    width, height = (whole(v, "--size", 1, jobs.MAX_SIZE) for v in args.size)
    tiles = whole(args.tiles, "--tiles", 1, height)
    t = whole(task, "SLURM_ARRAY_TASK_ID", 0, tiles - 1)
    x0, y0, x1, y1 = jobs.bands(width, height, tiles)[t]
    argv = [args.qdrender, "--quiet"]
    for p in args.plugins:
        argv += ["--plugins", p]
    cpus = os.environ.get("SLURM_CPUS_PER_TASK", "")
    if re.fullmatch(r"[0-9]+", cpus) and int(cpus) > 0:
        argv += ["--threads", str(min(int(cpus), 255))]
    argv += ["--region", str(x0), str(y0), str(x1), str(y1),
             "--output", os.path.join(args.parts, jobs.part_name(t, tiles)), args.scene]
    env = os.environ
    pinned = ""
    if args.kernel_set:
        env = kernels.environment(kernels.checked(args.kernel_set, "--kernel-set"))
        pinned = f"{kernels.VARIABLE}={args.kernel_set} "
    say(f"qdfarm: tile {t} of {tiles}, rows {y0}..{y1}: {pinned}{shlex.join(argv)}")
    flush_stdout()
    try:
        os.execve(argv[0], argv, env)
    except OSError as e:
        raise Error(f"{argv[0]}: cannot run ({e.strerror})")


def stitch_job(args):
    """The stitch job. Parts that a new render of their tile would put
    right (unreadable, or of another kernel set than the job's) are moved
    aside as <part>.refused, so that status counts their tiles failed and
    resume renders them again."""
    tiles = whole(args.tiles, "--tiles", 1, jobs.MAX_TILES)
    pin = kernels.checked(args.kernel_set, "--kernel-set") if args.kernel_set else None
    if not os.path.isdir(args.parts) and os.path.exists(args.output):
        say(f"{args.output}: already stitched")
        return 0
    parts = [os.path.join(args.parts, jobs.part_name(t, tiles)) for t in range(tiles)]
    missing = [p for p in parts if not os.path.isfile(p)]
    if missing:
        raise Error(f"{args.output}: {len(missing)} part file(s) missing, e.g. {missing[0]}; refusing to stitch")
    try:
        written = stitch(parts, args.output, (args.qdrender, args.plugins, args.scene), pin)
    except Refused as e:
        for p in e.bad:
            try:
                os.replace(p, p + ".refused")
            except OSError:
                pass
        raise Error(f"{e} (moved aside as .refused: qdfarm resume renders those tiles again)")
    for out in written:
        say(out)
    # Renamed first, so that the folder is either whole or gone.
    trash = args.parts + f".removed-{os.getpid()}"
    os.rename(args.parts, trash)
    shutil.rmtree(trash, ignore_errors=True)
    return 0
