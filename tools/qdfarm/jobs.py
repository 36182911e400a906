"""Job files and tiles. What submit queued is recorded in a job file,
qdfarm-<id>.json in the output folder, which status and resume read; the
state of a tile comes from its part file and from squeue.

Tiles are horizontal bands of whole rows: with N tiles on a frame H rows
high, tile k holds the rows k*H//N <= y < (k+1)*H//N (y = 0 the top row)."""

import json
import os
import tempfile

from .common import Error
from .slurm import kind

# 2: the job's kernel set ("kernel_set"). Files of version 1 have none.
FORMAT_VERSION = 2
READ_VERSIONS = (1, 2)
MAX_SIZE = 16384  # the widest and tallest frame qdrender renders a region of
MAX_TILES = MAX_SIZE  # a band holds one row at least


def bands(width, height, tiles):
    """The regions [x0, y0, x1, y1] of the N horizontal bands of a frame."""
    return [[0, k * height // tiles, width, (k + 1) * height // tiles] for k in range(tiles)]


def part_name(tile, tiles):
    return f"tile-{tile:0{max(4, len(str(tiles - 1)))}d}.exr"


def write(path, job):
    """Writes the job file whole or not at all."""
    folder = os.path.dirname(path)
    fd, temp = tempfile.mkstemp(prefix=".qdfarm-", suffix=".json", dir=folder)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "w") as f:
            json.dump(job, f, indent=1)
            f.write("\n")
        os.replace(temp, path)
    except BaseException:
        try:
            os.remove(temp)
        except OSError:
            pass
        raise


def find(target):
    """The job files a status or resume names: a file, or every
    qdfarm-*.json of a folder (default: the current one)."""
    target = target or "."
    if os.path.isdir(target):
        files = sorted(os.path.join(target, f) for f in os.listdir(target)
                       if f.startswith("qdfarm-") and f.endswith(".json"))
        if not files:
            raise Error(f"{target}: no qdfarm job file (qdfarm-*.json) in this folder")
        return files
    if os.path.isfile(target):
        return [target]
    raise Error(f"{target}: no such job file or folder")


def load(path):
    try:
        with open(path) as f:
            job = json.load(f)
    except (OSError, ValueError) as e:
        raise Error(f"{path}: not a qdfarm job file ({e})")
    if not isinstance(job, dict) or job.get("qdfarm") not in READ_VERSIONS:
        raise Error(f"{path}: not a qdfarm job file of version {' or '.join(map(str, READ_VERSIONS))}")
    if not _valid_job(job):
        raise Error(f"{path}: a damaged qdfarm job file (a key is missing or of the wrong type)")
    return job


def _valid_job(job):
    return (all(isinstance(job.get(k), str) for k in ("dir", "logs", "qdrender"))
            and isinstance(job.get("plugins"), list) and all(isinstance(p, str) for p in job["plugins"])
            and (job.get("kernel_set") is None or isinstance(job["kernel_set"], str))
            and isinstance(job.get("frames"), list) and all(_valid_frame(f) for f in job["frames"]))


def _valid_frame(f):
    def whole(v):
        return type(v) is int and v >= 1

    def submission(s):
        return (isinstance(s, dict) and isinstance(s.get("stitch"), str)
                and (s.get("array") is None or isinstance(s.get("array"), str))
                and isinstance(s.get("tiles"), list)
                and all(type(t) is int and 0 <= t < f["tiles"] for t in s["tiles"]))
    return (isinstance(f, dict) and all(isinstance(f.get(k), str) for k in ("scene", "output", "parts"))
            and all(whole(f.get(k)) for k in ("width", "height", "tiles"))
            and isinstance(f.get("submissions"), list) and all(submission(s) for s in f["submissions"]))


def job_ids(job):
    return [j for f in job["frames"] for s in f["submissions"] for j in (s["array"], s["stitch"]) if j]


def frame_state(frame, states):
    """(stitched, {tile: (state, array task)}, stitch job, its squeue state):
    per tile done, running, pending or failed; and the frame's stitch."""
    stitched = os.path.exists(frame["output"]) and not os.path.isdir(frame["parts"])
    last = {}
    for sub in frame["submissions"]:
        for t in sub["tiles"]:
            last[t] = sub["array"]
    tiles = {}
    for t in range(frame["tiles"]):
        part = os.path.join(frame["parts"], part_name(t, frame["tiles"]))
        if stitched or os.path.isfile(part):
            tiles[t] = ("done", None)
            continue
        k = kind(states.get(f"{last[t]}_{t}")) if t in last else "gone"
        tiles[t] = ({"pending": "pending", "running": "running"}.get(k, "failed"),
                    f"{last[t]}_{t}" if t in last else None)
    stitch_job = frame["submissions"][-1]["stitch"] if frame["submissions"] else None
    stitch = states.get(stitch_job) if stitch_job else None
    return stitched, tiles, stitch_job, stitch
