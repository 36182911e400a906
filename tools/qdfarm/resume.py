"""qdfarm resume: for each unfinished frame, resubmits the tiles whose part
is missing (failed, cancelled, timed out, or refused by the stitch) with a
new stitch job that waits for them and for any tile still running. The
tiles keep the job's kernel set."""

import os

from . import jobs, slurm
from .common import say
from .submit import submit_stitch, submit_tiles


def command(args):
    for path in jobs.find(args.target):
        job = jobs.load(path)
        states = slurm.queue_states(jobs.job_ids(job))
        changed = False
        for f in job["frames"]:
            stitched, tiles, stitch_job, stitch = jobs.frame_state(f, states)
            if stitched:
                continue
            failed = [t for t, (s, _) in tiles.items() if s == "failed"]
            active = [ref for t, (s, ref) in tiles.items() if s in ("pending", "running")]
            sk = slurm.kind(stitch)
            if sk == "running" or (not failed and sk == "pending"):
                say(f"{f['output']}: still in progress, nothing resubmitted")
                continue
            if sk == "pending":
                slurm.scancel([stitch_job])
            os.makedirs(f["parts"], exist_ok=True)
            os.makedirs(job["logs"], exist_ok=True)
            array = None
            try:
                if failed:
                    array = submit_tiles(job, f, failed)
                stitch_id = submit_stitch(job, f, ([array] if array else []) + active)
            except BaseException:
                slurm.scancel([array] if array else [])
                raise
            f["submissions"].append({"array": array, "tiles": failed, "stitch": stitch_id})
            changed = True
            jobs.write(path, job)
            what = (f"{len(failed)} tile(s) ({', '.join(map(str, failed))}) in job array {array}, "
                    if failed else "no tiles, ")
            say(f"{f['output']}: resubmitted {what}stitch job {stitch_id}")
        if not changed:
            say(f"{path}: nothing to resume")
    return 0
