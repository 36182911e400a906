"""qdfarm submit: each frame (one scene file) becomes a job array, one task
per tile, each running `qdrender --region` into an EXR part file, and one
stitch job that waits for the array (afterok). Every task of the job traces
with one kernel set, pinned here. Nothing is queued before every scene has
loaded, and nothing half-submitted stays behind."""

import json
import os
import shutil
import subprocess
import tempfile
import time

from . import jobs, kernels, slurm
from .common import Error, find_qdrender, say, tool, whole


def probe_scene(qdrender, plugins, scene):
    """Loads the scene with qdrender (one pixel, to a scratch file), so that
    a bad scene or a missing plug-in is reported before anything is queued.
    With the kernel set this machine runs: the pin is for the nodes."""
    with tempfile.TemporaryDirectory(prefix="qdfarm-probe-") as d:
        argv = [qdrender, "--quiet", "--threads", "1", "--region", "0", "0", "1", "1",
                "--output", os.path.join(d, "probe.exr")]
        for p in plugins:
            argv += ["--plugins", p]
        try:
            p = subprocess.run(argv + [scene], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=kernels.environment("native"))
        except OSError as e:
            raise Error(f"{qdrender}: cannot run ({e.strerror})")
        if p.returncode != 0:
            lines = [l for l in p.stderr.splitlines() if l.strip()]
            raise Error(lines[0] if lines else f"{scene}: qdrender exited with status {p.returncode}")


def scene_frame(scene, output_dir):
    """The frame size and output file of a scene (which qdrender has
    loaded), as qdrender resolves them."""
    try:
        with open(scene) as f:
            options = json.load(f).get("options", {})
        width, height = (int(v) for v in options.get("resolution", [320, 240]))
        output = str(options.get("output", "render.png"))
    except (OSError, ValueError, TypeError, AttributeError) as e:
        raise Error(f"{scene}: cannot read its options ({e})")
    if output_dir:
        output = os.path.join(output_dir, os.path.basename(output))
    elif not os.path.isabs(output):
        output = os.path.join(os.path.dirname(scene), output)
    return width, height, os.path.abspath(output)


def sbatch_options(job, frame, name, log):
    """The options every job of a frame is submitted with."""
    stem = os.path.basename(frame["output"])
    options = ["--chdir", job["dir"], "--requeue", "--open-mode=append", "--job-name", f"qdfarm {name} {stem}",
               "--output", os.path.join(slurm.path_pattern(job["logs"]), slurm.path_pattern(stem) + log)]
    if job.get("partition"):
        options += ["--partition", job["partition"]]
    if job.get("time"):
        options += ["--time", job["time"]]
    return options


def task_options(job):
    """The options of the task commands that come from the job."""
    argv = ["--qdrender", job["qdrender"]]
    for p in job["plugins"]:
        argv += ["--plugins", p]
    if job.get("kernel_set"):
        argv += ["--kernel-set", job["kernel_set"]]
    return argv


def submit_tiles(job, frame, tiles):
    """The job array of the given tiles of a frame; its id."""
    options = sbatch_options(job, frame, "tiles", ".tile-%a.%A.log")
    options += ["--array", ",".join(str(t) for t in tiles)]
    if job.get("cpus_per_task"):
        options += ["--cpus-per-task", str(job["cpus_per_task"])]
    return slurm.sbatch(options, ["_tile"] + task_options(job) + [
        "--size", str(frame["width"]), str(frame["height"]), "--tiles", str(frame["tiles"]),
        "--parts", frame["parts"], frame["scene"]])


def submit_stitch(job, frame, after):
    """The stitch job of a frame, after the given jobs; its id."""
    options = sbatch_options(job, frame, "stitch", ".stitch.%j.log")
    if after:
        options += ["--dependency", "afterok:" + ":".join(after), "--kill-on-invalid-dep=yes"]
    return slurm.sbatch(options, ["_stitch"] + task_options(job) + [
        "--scene", frame["scene"], "--output", frame["output"], "--parts", frame["parts"],
        "--tiles", str(frame["tiles"])])


def pin(args):
    """(kernel set, why): --kernel-set, checked against the partition's
    node features, or the newest set they all name."""
    partition, nodes = slurm.partition_nodes(args.partition)
    if args.kernel_set:
        chosen = kernels.checked(args.kernel_set, "--kernel-set")
        kernels.check_runs(chosen, partition, nodes)
        return chosen, "--kernel-set"
    return kernels.choose(partition, nodes)


def command(args):
    tiles = whole(args.tiles, "--tiles", 1, jobs.MAX_TILES)
    if args.cpus_per_task is not None:
        whole(args.cpus_per_task, "--cpus-per-task", 1, 255)
    if args.kernel_set:
        kernels.checked(args.kernel_set, "--kernel-set")
    qdrender = find_qdrender(args.qdrender)
    plugins = [os.path.abspath(p) for p in args.plugins]
    for p in plugins:
        if not os.path.isdir(p):
            raise Error(f"--plugins {p}: no such folder")
    output_dir = os.path.abspath(args.output_dir) if args.output_dir else None
    if output_dir and os.path.exists(output_dir) and not os.path.isdir(output_dir):
        raise Error(f"--output-dir {output_dir}: not a folder")
    frames = []
    for scene in args.scenes:
        scene = os.path.abspath(scene)
        if not os.path.isfile(scene):
            raise Error(f"{scene}: no such scene file")
        probe_scene(qdrender, plugins, scene)
        width, height, output = scene_frame(scene, output_dir)
        if tiles > height:
            raise Error(f"--tiles {tiles}: more tiles than the {height} rows of {scene}'s frame")
        folder = os.path.dirname(output)
        if not output_dir and (not os.path.isdir(folder) or not os.access(folder, os.W_OK)):
            raise Error(f"{output}: cannot write: the folder is missing or not writable")
        if any(f["output"] == output for f in frames):
            raise Error(f"{scene}: writes the same frame {output} as another scene")
        frames.append({"scene": scene, "output": output, "width": width, "height": height, "tiles": tiles,
                       "regions": jobs.bands(width, height, tiles), "submissions": []})
    tool("sbatch")
    kernel_set, why = pin(args)

    made = []
    if output_dir and not os.path.isdir(output_dir):
        try:
            os.makedirs(output_dir)
            made.append(output_dir)
        except OSError as e:
            raise Error(f"--output-dir {output_dir}: cannot make the folder ({e.strerror})")
    if output_dir and not os.access(output_dir, os.W_OK):
        raise Error(f"--output-dir {output_dir}: the folder is not writable")

    job_dir = output_dir or os.path.dirname(frames[0]["output"])
    token = time.strftime("%Y%m%d-%H%M%S") + f"-{os.getpid()}"
    job_path = os.path.join(job_dir, f"qdfarm-{token}.json")
    job = {"qdfarm": jobs.FORMAT_VERSION, "id": token, "dir": job_dir, "qdrender": qdrender, "plugins": plugins,
           "partition": args.partition, "time": args.time,
           "cpus_per_task": int(args.cpus_per_task) if args.cpus_per_task else None,
           "kernel_set": kernel_set,
           "logs": os.path.join(job_dir, f"qdfarm-{token}.logs"), "frames": frames}
    for f in frames:
        folder, name = os.path.split(f["output"])
        f["parts"] = os.path.join(folder, f".{name}.qdfarm-{token}.parts")
    submitted = []
    try:
        for d in [job["logs"]] + [f["parts"] for f in frames]:
            os.makedirs(d)
            made.append(d)
        for f in frames:
            array = submit_tiles(job, f, list(range(tiles)))
            submitted.append(array)
            stitch_id = submit_stitch(job, f, [array])
            submitted.append(stitch_id)
            f["submissions"].append({"array": array, "tiles": list(range(tiles)), "stitch": stitch_id})
        jobs.write(job_path, job)
    except BaseException as e:
        # Nothing half-submitted stays behind, whatever stopped the submit.
        slurm.scancel(submitted)
        for d in reversed(made):
            shutil.rmtree(d, ignore_errors=True)  # made by this submit, holding nothing else
        if isinstance(e, OSError):
            raise Error(f"{e.filename}: {e.strerror}" if e.filename else str(e))
        raise
    say(job_path)
    say(f"kernel set {kernel_set} ({why})")
    for f in frames:
        s = f["submissions"][0]
        say(f"{f['output']}: {tiles} tiles in job array {s['array']}, stitch job {s['stitch']}")
    return 0
