"""Slurm's client commands, through the output formats meant for scripts:
sbatch --parsable, squeue and sinfo with -h and a delimited -o format.
Accounting (sacct) is not needed: squeue keeps finished jobs for a few
minutes (MinJobAge), and the part files say the rest."""

import re
import subprocess
import sys

from .common import Error, program, run, tool

PENDING_STATES = {"PENDING", "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED", "RESV_DEL_HOLD", "CONFIGURING"}
RUNNING_STATES = {"RUNNING", "COMPLETING", "SIGNALING", "STAGE_OUT", "SUSPENDED", "RESIZING", "STOPPED"}


def batch_script(argv):
    """The batch script of a job that runs `qdfarm argv...`. Slurm runs a
    copy of its script from its spool folder, so the script is not qdfarm
    itself but names it; and it is Python, the arguments a literal list,
    so that no shell reads them."""
    return (f"#!{sys.executable}\n"
            "import runpy, sys\n"
            f"sys.argv = {[program()] + list(argv)!r}\n"
            f"runpy.run_path({program()!r}, run_name='__main__')\n")


def sbatch(options, argv):
    """Submits a job with sbatch's `options` that runs `qdfarm argv...`;
    its id."""
    out = run([tool("sbatch"), "--parsable"] + options, "sbatch refused the job", last_line=True,
              stdin=batch_script(argv)).strip()
    job = out.splitlines()[-1].split(";")[0] if out else ""
    if not re.fullmatch(r"[0-9]+", job):
        raise Error(f"sbatch: unexpected answer '{out}'")
    return job


def scancel(ids):
    """Cancels jobs, quietly: used to undo, where the error being handled
    is the one to report."""
    if ids:
        subprocess.run([tool("scancel")] + list(ids), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def path_pattern(path):
    """Slurm expands %-patterns in --output; a literal % is written %%."""
    return path.replace("%", "%%")


def queue_states(job_ids):
    """{job id or "array_task": (state, reason)} for the jobs squeue still
    knows (finished ones stay for MinJobAge)."""
    if not job_ids:
        return {}
    p = subprocess.run([tool("squeue"), "-h", "-r", "-t", "all", "-j", ",".join(sorted(set(job_ids))),
                        "-o", "%F|%K|%A|%T|%r"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        if "Invalid job id" in p.stderr:
            return {}
        raise Error("squeue: " + (p.stderr.strip().splitlines() or ["failed"])[0])
    states = {}
    for line in p.stdout.splitlines():
        fields = line.strip().split("|")
        if len(fields) != 5:
            continue
        array, task, jid, state, reason = fields
        states[jid] = (state, reason)
        if task not in ("N/A", ""):
            states[f"{array}_{task}"] = (state, reason)
    return states


def kind(state):
    """"pending", "running", "completed", "failed" or, for a job squeue no
    longer knows, "gone"."""
    if state is None:
        return "gone"
    if state[0] in PENDING_STATES:
        return "pending"
    if state[0] in RUNNING_STATES:
        return "running"
    if state[0] == "COMPLETED":
        return "completed"
    return "failed"


def partition_nodes(partition):
    """(partition, [(node, [feature, ...]), ...]): the nodes of the named
    partition, or of the cluster's default one when `partition` is None,
    with their features, from sinfo (-a: hidden partitions too)."""
    out = run([tool("sinfo"), "-h", "-a", "-N", "-o", "%P|%N|%f"], "sinfo cannot list the nodes")
    nodes = {}
    default = None
    for line in out.splitlines():
        fields = line.strip().split("|")
        if len(fields) != 3:
            continue
        name, node, features = fields
        if name.endswith("*"):
            name = name[:-1]
            default = name
        nodes.setdefault(name, {})[node] = [] if features in ("", "(null)") else features.split(",")
    if partition is None:
        if default is None:
            raise Error("no --partition given, and the cluster has no default partition")
        partition = default
    if partition not in nodes:
        known = ", ".join(sorted(nodes)) or "none"
        raise Error(f"--partition {partition}: no such partition (the cluster has {known})")
    return partition, sorted(nodes[partition].items())
