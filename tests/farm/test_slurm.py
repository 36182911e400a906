#!/usr/bin/python3
"""qdfarm on a real Slurm: a one-machine cluster of the test's own (munged
with a generated key, slurmctld and slurmd on localhost, free ports, all
under a temporary folder), stopped at the end whatever happens.

Needs root (slurmd) and Debian's slurm-wlm and munge; without them it
prints why and exits 77, which ctest reports as skipped. QDFARM_TEST_KEEP=1
keeps the cluster's folder (logs, frames) for a look afterwards."""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from farm_support import (AOV_PLUGINS, KERNEL_SETS, QDFARM, QDRENDER, kernel_set_of, render, run,  # noqa: E402
                          runnable_kernel_sets, same_image, write_scene)

DAEMONS = ["munged", "slurmctld", "slurmd"]
CLIENTS = ["sbatch", "squeue", "scancel", "sinfo", "scontrol"]
W, H = 64, 48
TERMINAL = {"COMPLETED", "CANCELLED", "FAILED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY", "BOOT_FAIL",
            "DEADLINE", "PREEMPTED"}


# The daemons live in /usr/sbin, which a non-login PATH may lack.
os.environ["PATH"] = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])


def die_with_parent():
    # A daemon of this test must not outlive it, even when ctest kills it.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.25)


class Cluster:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="qdfarm-slurm-")
        os.chmod(self.root, 0o755)  # munged wants its socket's folder searchable by all
        self.procs = {}
        self.logs_open = []
        self.stopped = False
        self.env = dict(os.environ, SLURM_CONF=os.path.join(self.root, "slurm.conf"))

    def path(self, *names):
        return os.path.join(self.root, *names)

    def spawn(self, name, argv):
        log = open(self.path(f"{name}.out"), "w")
        self.logs_open.append(log)
        self.procs[name] = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            env=self.env, preexec_fn=die_with_parent)

    def check_alive(self):
        for name, p in self.procs.items():
            if p.poll() is not None:
                raise AssertionError(f"{name} exited with status {p.returncode}:\n{self.logs(name)}")

    def logs(self, name):
        text = ""
        for f in (f"{name}.out", f"{name}.log"):
            if os.path.exists(self.path(f)):
                with open(self.path(f)) as fh:
                    text += "".join(fh.readlines()[-15:])
        return text

    def start(self):
        key = self.path("munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o600)
        sock = self.path("munge.socket")
        self.spawn("munged", ["munged", "--foreground", "--force", f"--key-file={key}", f"--socket={sock}",
                              f"--pid-file={self.path('munged.pid')}", f"--log-file={self.path('munged.log')}",
                              f"--seed-file={self.path('munged.seed')}"])
        wait_until("munged's socket", lambda: self.check_alive() or os.path.exists(sock), 20)

        # The node as slurmd sees this machine (its CPUs), without the
        # memory, which no job here asks for, and with the kernel sets it
        # runs as its features. Two nodes that never start (no slurmd
        # answers on their ports) make partitions of mixed machines: one
        # older, one whose features name no kernel set.
        node = run(["slurmd", "-C"]).stdout.splitlines()[0]
        node = re.sub(r"\s*RealMemory=\S+", "", node)
        self.node = re.match(r"NodeName=(\S+)", node).group(1)
        self.kernel_sets = runnable_kernel_sets()
        host = socket.gethostname().split(".")[0]
        for d in ("state", "spool"):
            os.mkdir(self.path(d))
        conf = f"""ClusterName=qdfarmtest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={sock}
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
{node} NodeAddr=127.0.0.1 Features={",".join(self.kernel_sets)} State=UNKNOWN
NodeName=oldbox NodeAddr=127.0.0.1 Port={free_port()} CPUs=1 Features=sse4.2,avx,gpu State=DOWN Reason=test
NodeName=bare NodeAddr=127.0.0.1 Port={free_port()} CPUs=1 Features=bigmem State=DOWN Reason=test
PartitionName=render Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
PartitionName=mixed Nodes={self.node},oldbox MaxTime=INFINITE State=UP
PartitionName=plain Nodes={self.node},bare MaxTime=INFINITE State=UP
PartitionName=bare Nodes=bare MaxTime=INFINITE State=UP
"""
        with open(self.env["SLURM_CONF"], "w") as f:
            f.write(conf)
        self.spawn("slurmctld", ["slurmctld", "-D"])
        self.spawn("slurmd", ["slurmd", "-D"])

        def idle():
            self.check_alive()
            p = run(["sinfo", "-h", "-N", "-n", self.node, "-o", "%T"], env=self.env)
            return p.returncode == 0 and set(p.stdout.split()) == {"idle"}
        try:
            wait_until("the node to be idle", idle, 60)
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.logs('slurmctld')}\n{self.logs('slurmd')}")

    def stop(self):
        if self.stopped:
            return
        self.stopped = True
        if "slurmctld" in self.procs and self.procs["slurmctld"].poll() is None:
            run(["scancel", "--full", "--user", str(os.getuid())], env=self.env)
            try:
                wait_until("the jobs to end", lambda: not run(
                    ["squeue", "-h", "-t", "PD,R,CG,CF,S"], env=self.env).stdout.strip(), 30)
            except AssertionError:
                pass
        for name in reversed(DAEMONS):
            p = self.procs.get(name)
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for log in self.logs_open:
            log.close()
        if os.environ.get("QDFARM_TEST_KEEP"):
            print(f"kept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def squeue(self, ids):
        """{array_task or job id: (state, reason)}."""
        p = run(["squeue", "-h", "-r", "-t", "all", "-j", ",".join(ids), "-o", "%F|%K|%A|%T|%r"], env=self.env)
        out = {}
        for line in p.stdout.splitlines():
            array, task, job, state, reason = line.split("|")
            out[job if task == "N/A" else f"{array}_{task}"] = (state, reason)
        return out

    def wait_done(self, ids, timeout=120):
        def done():
            self.check_alive()
            states = self.squeue(ids)
            return states if states and all(s in TERMINAL for s, _ in states.values()) else None
        return wait_until(f"jobs {', '.join(ids)} to end", done, timeout)


CLUSTER = None


def setUpModule():
    global CLUSTER
    CLUSTER = Cluster()
    try:
        CLUSTER.start()
    except BaseException:
        CLUSTER.stop()
        raise


def tearDownModule():
    if CLUSTER:
        CLUSTER.stop()


class Farm(unittest.TestCase):
    def setUp(self):
        # Paths with spaces, quotes and '%' (a pattern character in Slurm's
        # log names) must reach sbatch intact.
        self.dir = os.path.join(CLUSTER.root, f"work {self.id().split('.')[-1]}")
        self.scenes = os.path.join(self.dir, "scenes with 'quotes' \"and\" spaces")
        self.out = os.path.join(self.dir, "frames %A_%a")
        os.makedirs(self.scenes)

    def farm(self, *argv):
        p = run([QDFARM] + list(argv), env=CLUSTER.env)
        self.assertEqual(p.returncode, 0, f"qdfarm {' '.join(argv)}:\n{p.stdout}{p.stderr}")
        return p.stdout

    def reference(self, scene, name, kernel_set=None):
        return render(scene, os.path.join(self.dir, name), kernel_set=kernel_set)

    def job_file(self, submit_out):
        path = submit_out.splitlines()[0]
        self.assertEqual(os.path.dirname(path), self.out)
        with open(path) as f:
            return path, json.load(f)

    def assert_same(self, frame, ref):
        self.assertTrue(os.path.exists(frame), f"{frame} was not stitched")
        same, report = same_image(frame, ref)
        self.assertTrue(same, f"{frame} differs from the one-machine render:\n{report}")

    def test_two_frames_of_four_tiles_match_one_machine_renders(self):
        a = write_scene(os.path.join(self.scenes, "a.json"), "a.exr")
        b = write_scene(os.path.join(self.scenes, "b.json"), "b.exr", camera=[1.5, 3, 6], aov=True, utility=True)
        refs = [self.reference(a, "ref-a.exr"), self.reference(b, "ref-b.exr")]

        out = self.farm("submit", a, b, "--tiles", "4", "--output-dir", self.out, "--plugins", AOV_PLUGINS,
                        "--partition", "render", "--time", "5", "--cpus-per-task", "1")
        path, job = self.job_file(out)
        self.assertEqual([f["output"] for f in job["frames"]],
                         [os.path.join(self.out, "a.exr"), os.path.join(self.out, "b.exr")])
        for f in job["frames"]:
            self.assertEqual(f["regions"], [[0, 0, W, 12], [0, 12, W, 24], [0, 24, W, 36], [0, 36, W, H]])
        ids = [j for f in job["frames"] for s in f["submissions"] for j in (s["array"], s["stitch"])]
        states = CLUSTER.wait_done(ids)
        self.assertEqual({s for s, _ in states.values()}, {"COMPLETED"}, states)
        self.assertEqual(len(states), 2 * 5)  # per frame four tiles and a stitch

        for f, ref in zip(job["frames"], refs):
            self.assert_same(f["output"], ref)
            self.assertFalse(os.path.exists(f["parts"]), "the parts were not removed")
        logs = sorted(os.listdir(job["logs"]))
        self.assertEqual(len(logs), 2 * 5, logs)
        self.assertEqual(len([l for l in logs if ".tile-" in l]), 8, logs)

        status = self.farm("status", self.out)
        for name in ("a.exr", "b.exr"):
            self.assertRegex(status, re.escape(os.path.join(self.out, name)) +
                             r": 4/4 tiles done, 0 running, 0 pending, 0 failed; stitched\n")
        self.assertEqual(self.farm("resume", self.out), f"{path}: nothing to resume\n")

    def test_refused_submits_leave_nothing_behind(self):
        a = write_scene(os.path.join(self.scenes, "a.json"), "a.exr")
        b = write_scene(os.path.join(self.scenes, "b.json"), "b.exr")
        cases = {
            "a partition the cluster lacks": (["--partition", "nosuch"],
                                              "--partition nosuch: no such partition (the cluster has bare, mixed"),
            "a time limit sbatch refuses": (["--time", "bogus"], "sbatch refused the job: sbatch: error: Invalid --time"),
            "a kernel set a node cannot run": (["--partition", "mixed", "--kernel-set", "avx2"],
                                               "--kernel-set avx2: node oldbox of partition mixed runs at most avx"),
        }
        for name, (options, message) in cases.items():
            with self.subTest(name):
                before = run(["squeue", "-h", "-t", "all", "-o", "%i"], env=CLUSTER.env).stdout
                p = run([QDFARM, "submit", a, b, "--tiles", "2", "--output-dir", self.out] + options, env=CLUSTER.env)
                self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertTrue(p.stderr.startswith("qdfarm: "), p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(p.stdout, "")
                self.assertFalse(os.path.exists(self.out), "the output folder it made is left")
                self.assertEqual(run(["squeue", "-h", "-t", "all", "-o", "%i"], env=CLUSTER.env).stdout, before)

    def test_every_tile_traces_with_the_kernel_set_pinned_for_the_job(self):
        # The newest set every node of the partition names, a node that
        # names none taken to run avx2, or --kernel-set; never the
        # QD_KERNEL_SET of the shell that submits.
        here = CLUSTER.kernel_sets[-1]

        def older(a, b):
            return min(a, b, key=KERNEL_SETS.index)
        cases = [
            ("render", [], here, "the newest every node of partition render runs, by their features"),
            ("mixed", [], older(here, "avx"), "the newest every node of partition mixed runs, by their features"),
            ("plain", [], older(here, "avx2"), "the newest every node of partition plain runs, by their features; "
                                               "1 node(s) name no set (e.g. bare) and are taken to run avx2"),
            ("render", ["--kernel-set", "sse4.2"], "sse4.2", "--kernel-set"),
        ]
        scene = write_scene(os.path.join(self.scenes, "k.json"), "k.exr", camera=[1.5, 3, 6], aov=True,
                            utility=True)
        submitted = []
        for k, (partition, options, pin, why) in enumerate(cases):
            out = os.path.join(self.dir, f"frames-{k}")
            p = run([QDFARM, "submit", scene, "--tiles", "3", "--output-dir", out, "--plugins", AOV_PLUGINS,
                     "--partition", partition] + options, env=dict(CLUSTER.env, QD_KERNEL_SET="avx"))
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stdout.splitlines()[1], f"kernel set {pin} ({why})")
            with open(p.stdout.splitlines()[0]) as f:
                job = json.load(f)
            self.assertEqual(job["kernel_set"], pin)
            submitted.append(job)
        CLUSTER.wait_done([j for job in submitted for s in job["frames"][0]["submissions"]
                           for j in (s["array"], s["stitch"])])
        references = {}
        for (partition, options, pin, _), job in zip(cases, submitted):
            with self.subTest(partition=partition, options=options):
                frame = job["frames"][0]["output"]
                self.assertEqual(kernel_set_of(frame), pin)
                if pin not in references:
                    references[pin] = self.reference(scene, f"ref-{pin}.exr", pin)
                self.assert_same(frame, references[pin])
        # The pins make a difference the comparison sees.
        if len(references) > 1:
            first, *others = references.values()
            self.assertTrue(any(not same_image(first, r)[0] for r in others), "every kernel set gave one image")

    def test_a_partition_whose_nodes_name_no_kernel_set_gets_avx2(self):
        scene = write_scene(os.path.join(self.scenes, "b.json"), "b.exr")
        out = self.farm("submit", scene, "--tiles", "2", "--output-dir", self.out, "--partition", "bare")
        path, job = self.job_file(out)
        self.addCleanup(run, ["scancel"] + [j for s in job["frames"][0]["submissions"] for j in (s["array"], s["stitch"])],
                        env=CLUSTER.env)  # its only node never starts
        self.assertEqual(out.splitlines()[1], "kernel set avx2 (no node of partition bare names a kernel set in its features)")
        self.assertEqual(job["kernel_set"], "avx2")
        self.assertRegex(self.farm("status", path), r"^" + re.escape(path) + r" \(kernel set avx2\)\n")

    def test_a_part_of_another_kernel_set_is_refused_and_rendered_again_on_resume(self):
        scene = write_scene(os.path.join(self.scenes, "m.json"), "m.exr", camera=[-2, 2.5, 6.5])
        pin, rogue = CLUSTER.kernel_sets[-1], CLUSTER.kernel_sets[0]
        self.assertNotEqual(pin, rogue, "this processor runs one kernel set only")
        ref = self.reference(scene, "ref-m.exr", pin)
        # A qdrender that, while the "rogue" file exists, renders tile 1
        # (rows 24..48) under another kernel set than the job's, as a node
        # that ignored the pin would.
        flag = os.path.join(self.dir, "rogue")
        open(flag, "w").close()
        wrapper = os.path.join(self.dir, "rogue-qdrender")
        with open(wrapper, "w") as f:
            f.write(f"""#!/usr/bin/python3
import os, sys
if os.path.exists({flag!r}) and "--region 0 24 {W} 48 " in " ".join(sys.argv) + " ":
    os.environ["QD_KERNEL_SET"] = {rogue!r}
os.execv({QDRENDER!r}, [{QDRENDER!r}] + sys.argv[1:])
""")
        os.chmod(wrapper, 0o755)
        os.makedirs(self.out)
        old = os.path.join(self.out, "m.exr")
        with open(old, "w") as f:
            f.write("the frame of an earlier job\n")

        path, job = self.job_file(self.farm("submit", scene, "--tiles", "2", "--output-dir", self.out,
                                            "--qdrender", wrapper))
        frame = job["frames"][0]
        array, stitch = frame["submissions"][0]["array"], frame["submissions"][0]["stitch"]
        states = CLUSTER.wait_done([array, stitch])
        self.assertEqual([states[f"{array}_{t}"][0] for t in (0, 1)], ["COMPLETED"] * 2)
        self.assertEqual(states[stitch], ("FAILED", "NonZeroExitCode"))
        self.assertIn("ExitCode=2:0", run(["scontrol", "-o", "show", "job", stitch], env=CLUSTER.env).stdout)
        with open(old) as f:
            self.assertEqual(f.read(), "the frame of an earlier job\n", "the old frame was touched")
        log = os.path.join(job["logs"], f"m.exr.stitch.{stitch}.log")
        with open(log) as f:
            self.assertIn(f"tile-0001.exr: rendered with kernel set {rogue}, not {pin} (the job's pin); "
                          "refusing to stitch", f.read())
        self.assertEqual(sorted(os.listdir(frame["parts"])), ["tile-0000.exr", "tile-0001.exr.refused"])
        self.assertRegex(self.farm("status", path), r": 1/2 tiles done, 0 running, 0 pending, 1 failed \(tile 1\); "
                         r"not stitched \(stitch job " + stitch + r" FAILED: NonZeroExitCode\); run qdfarm resume\n")

        os.remove(flag)
        self.assertIn("resubmitted 1 tile(s) (1)", self.farm("resume", path))
        with open(path) as f:
            again = json.load(f)["frames"][0]["submissions"][1]
        states = CLUSTER.wait_done([again["array"], again["stitch"]])
        self.assertEqual({s for s, _ in states.values()}, {"COMPLETED"}, states)
        self.assert_same(old, ref)
        self.assertEqual(kernel_set_of(old), pin)

    def test_cancelled_tile_blocks_the_stitch_until_resume(self):
        scene = write_scene(os.path.join(self.scenes, "c.json"), "c.exr", camera=[-2, 2.5, 6.5])
        ref = self.reference(scene, "ref-c.exr")
        # A qdrender that holds the third band (rows 24..36) while the hold
        # file exists, so that the test can cancel it while it runs; it
        # says so in the "holding" file.
        hold, holding = os.path.join(self.dir, "hold"), os.path.join(self.dir, "holding")
        open(hold, "w").close()
        wrapper = os.path.join(self.dir, "slow-qdrender")
        with open(wrapper, "w") as f:
            f.write(f"""#!/usr/bin/python3
import os, sys, time
if "--region 0 24 {W} 36 " in " ".join(sys.argv) + " ":
    end = time.monotonic() + 120
    open({holding!r}, "w").close()
    while os.path.exists({hold!r}) and time.monotonic() < end:
        time.sleep(0.1)
os.execv({QDRENDER!r}, [{QDRENDER!r}] + sys.argv[1:])
""")
        os.chmod(wrapper, 0o755)

        path, job = self.job_file(self.farm("submit", scene, "--tiles", "4", "--output-dir", self.out,
                                            "--qdrender", wrapper))
        frame = job["frames"][0]
        array, stitch = frame["submissions"][0]["array"], frame["submissions"][0]["stitch"]
        wait_until("tile 2 to be held", lambda: os.path.exists(holding), 60)
        self.assertEqual(CLUSTER.squeue([array])[f"{array}_2"][0], "RUNNING")
        p = run(["scancel", f"{array}_2"], env=CLUSTER.env)
        self.assertEqual(p.returncode, 0, p.stderr)
        states = CLUSTER.wait_done([array, stitch])

        self.assertEqual(states[f"{array}_2"][0], "CANCELLED")
        self.assertEqual([states[f"{array}_{t}"][0] for t in (0, 1, 3)], ["COMPLETED"] * 3)
        self.assertEqual(states[stitch], ("CANCELLED", "DependencyNeverSatisfied"))
        self.assertFalse(os.path.exists(frame["output"]), "stitched although a tile was cancelled")
        self.assertEqual(sorted(os.listdir(frame["parts"])), ["tile-0000.exr", "tile-0001.exr", "tile-0003.exr"])
        self.assertRegex(self.farm("status", path),
                         r": 3/4 tiles done, 0 running, 0 pending, 1 failed \(tile 2\); not stitched \(stitch job "
                         + stitch + r" CANCELLED: DependencyNeverSatisfied\); run qdfarm resume\n")

        os.remove(hold)
        out = self.farm("resume", self.out)
        self.assertIn("resubmitted 1 tile(s) (2)", out)
        with open(path) as f:
            frame = json.load(f)["frames"][0]
        self.assertEqual(len(frame["submissions"]), 2)
        again = frame["submissions"][1]
        self.assertEqual(again["tiles"], [2])
        states = CLUSTER.wait_done([again["array"], again["stitch"]])
        self.assertEqual({s for s, _ in states.values()}, {"COMPLETED"}, states)
        self.assertEqual(len(states), 2)
        self.assert_same(frame["output"], ref)
        self.assertRegex(self.farm("status", path), r": 4/4 tiles done, 0 running, 0 pending, 0 failed; stitched\n")


def main():
    missing = [t for t in DAEMONS + CLIENTS if not shutil.which(t)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (scripts/install-deps.sh installs slurm-wlm and munge)")
        return 77
    if os.getuid() != 0:
        print(f"skipped: slurmd needs root to start jobs, and this runs as uid {os.getuid()}")
        return 77
    # ctest's timeout (SIGTERM) still stops the cluster and removes its folder.
    def interrupted(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")
    signal.signal(signal.SIGTERM, interrupted)
    try:
        result = unittest.main(verbosity=2, exit=False).result
    finally:
        if CLUSTER:
            CLUSTER.stop()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
