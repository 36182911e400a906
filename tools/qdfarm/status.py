"""qdfarm status: per frame, how many tiles are done, running, pending or
failed, and whether it is stitched; from the job file, the part files and
squeue."""

from . import jobs
from .common import say
from .slurm import kind, queue_states


def frame_line(frame, states):
    stitched, tiles, stitch_job, stitch = jobs.frame_state(frame, states)
    count = {k: sum(1 for s, _ in tiles.values() if s == k) for k in ("done", "running", "pending", "failed")}
    failed = [t for t, (s, _) in tiles.items() if s == "failed"]
    line = (f"{frame['output']}: {count['done']}/{frame['tiles']} tiles done, {count['running']} running, "
            f"{count['pending']} pending, {count['failed']} failed")
    if failed:
        line += " (tile " + ", ".join(str(t) for t in failed) + ")"
    if stitched:
        line += "; stitched"
    elif stitch is None:
        line += f"; not stitched (stitch job {stitch_job} is gone)"
    else:
        line += f"; not stitched (stitch job {stitch_job} {stitch[0]}" + \
                (f": {stitch[1]}" if stitch[1] not in ("None", "") else "") + ")"
    if not stitched and (failed or kind(stitch) in ("failed", "gone", "completed")):
        line += "; run qdfarm resume"
    return line


def command(args):
    for path in jobs.find(args.target):
        job = jobs.load(path)
        states = queue_states(jobs.job_ids(job))
        say(path + (f" (kernel set {job['kernel_set']})" if job.get("kernel_set") else ""))
        for f in job["frames"]:
            say(frame_line(f, states))
    return 0
