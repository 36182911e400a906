#!/usr/bin/python3
"""qdfarm's command line without a cluster: its version and help, every
refusal (one line on stderr, exit status 2, nothing written), and the
choice of a job's kernel set from node features."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from farm_support import BIN, QDFARM, QDRENDER, run, write_scene  # noqa: E402

# The package as the build lays it out, beside bin/.
sys.path.insert(0, os.path.join(os.path.dirname(BIN), "lib", "qd", "python"))
from qdfarm import kernels  # noqa: E402
from qdfarm.common import Error  # noqa: E402


class Manners(unittest.TestCase):
    def test_version_is_the_one_the_cpp_tools_print(self):
        p = run([QDFARM, "--version"])
        self.assertEqual(p.returncode, 0, p.stderr)
        theirs = run([QDRENDER, "--version"]).stdout
        self.assertTrue(theirs.startswith("qdrender "), theirs)
        self.assertEqual(p.stdout, "qdfarm " + theirs[len("qdrender "):])

    def test_help_of_each_command(self):
        for argv, usage in ((["--help"], "usage: qdfarm [-h] [--version] COMMAND"),
                            (["submit", "--help"], "usage: qdfarm submit [-h] --tiles N"),
                            (["status", "--help"], "usage: qdfarm status [-h] [JOBFILE|DIR]"),
                            (["resume", "--help"], "usage: qdfarm resume [-h] [JOBFILE|DIR]"),
                            (["stitch", "--help"], "usage: qdfarm stitch [-h] --output FRAME")):
            with self.subTest(" ".join(argv)):
                p = run([QDFARM] + argv)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertTrue(p.stdout.startswith(usage), p.stdout)


class KernelSetChoice(unittest.TestCase):
    """The pin from node features (what sinfo's %f lists), and a chosen
    pin checked against them."""

    def test_the_newest_set_every_node_runs(self):
        cases = [
            # (nodes: (name, features)), pin, what the reason says
            ([("a", ["avx2", "avx512"]), ("b", ["sse4.2", "avx", "avx2", "avx512"])], "avx512", "by their features"),
            ([("a", ["AVX2", "gpu"]), ("b", ["avx512"]), ("c", ["avx"])], "avx", "by their features"),
            ([("a", ["avx512"]), ("b", ["gpu", "bigmem"])], "avx2", "1 node(s) name no set (e.g. b)"),
            ([("a", ["sse4.2"]), ("b", [])], "sse4.2", "taken to run avx2"),
            ([("a", ["avx512f", "sse4_2"])], "avx2", "no node of partition p names a kernel set"),
            ([("a", []), ("b", [])], "avx2", "no node of partition p names a kernel set"),
            ([], "avx2", "no node of partition p names a kernel set"),
        ]
        for nodes, pin, why in cases:
            with self.subTest(nodes=nodes):
                chosen, reason = kernels.choose("p", nodes)
                self.assertEqual(chosen, pin)
                self.assertIn(why, reason)

    def test_a_chosen_set_no_node_falls_short_of(self):
        nodes = [("new", ["avx2", "avx512"]), ("old", ["avx"]), ("unknown", ["gpu"])]
        for pin in ("sse4.2", "avx"):
            kernels.check_runs(pin, "p", nodes)
        for pin in ("avx2", "avx512"):
            with self.subTest(pin), self.assertRaisesRegex(Error, f"--kernel-set {pin}: node old of partition p "
                                                                  r"runs at most avx \(its features: avx\)"):
                kernels.check_runs(pin, "p", nodes)

class Refusals(unittest.TestCase):
    """Bad input is refused before anything is queued or written: one line,
    exit status 2."""

    def test_submit_refuses_bad_input_before_anything_is_queued(self):
        d = tempfile.mkdtemp(prefix="qdfarm-input-")
        self.addCleanup(shutil.rmtree, d)
        good = write_scene(os.path.join(d, "good.json"), "good.exr")
        twin = write_scene(os.path.join(d, "twin.json"), "good.exr")
        broken = os.path.join(d, "broken.json")
        with open(broken, "w") as f:
            f.write('{"options": {"resolution": [64, 48],\n "output": "x.exr"\n')
        unknown = os.path.join(d, "unknown.json")
        with open(unknown, "w") as f:
            f.write('{"options": {"resolution": [64, 48]}, "nodes": [{"name": "n", "type": "noSuchNode"}]}\n')
        out = os.path.join(d, "out")
        cases = [
            (["submit", good], "--tiles"),
            (["submit", "--tiles", "2"], "SCENE.json"),
            (["submit", "--tiles", "2", os.path.join(d, "missing.json")], "missing.json: no such scene file"),
            (["submit", "--tiles", "0", good], "--tiles 0: must be from 1"),
            (["submit", "--tiles", "two", good], "--tiles two: expects a whole number"),
            (["submit", "--tiles", "49", good], "more tiles than the 48 rows"),
            (["submit", "--tiles", "2", "--cpus-per-task", "-1", good], "--cpus-per-task -1"),
            (["submit", "--tiles", "2", broken], "broken.json"),
            (["submit", "--tiles", "2", unknown], "noSuchNode"),
            (["submit", "--tiles", "2", "--plugins", os.path.join(d, "nowhere"), good], "nowhere: no such folder"),
            (["submit", "--tiles", "2", "--qdrender", good, good], "not executable"),
            (["submit", "--tiles", "2", "--output-dir", out, good, twin], "writes the same frame"),
            (["submit", "--tiles", "2", "--output-dir", good, good], "not a folder"),
            (["submit", "--tiles", "2", "--kernel-set", "avx9", good], "--kernel-set avx9: unknown kernel set"),
            (["submit", "--tiles", "2", "--kernel-set", "native", good], "a farm pins one set for every tile"),
            (["status", d], "no qdfarm job file"),
            (["resume", os.path.join(d, "nothing.json")], "no such job file"),
            (["status", good], "not a qdfarm job file"),
            (["frobnicate"], "invalid choice"),
            ([], "no command given"),
        ]
        for argv, message in cases:
            with self.subTest(" ".join(os.path.basename(a) for a in argv)):
                before = sorted(os.listdir(d))
                p = run([QDFARM] + argv)
                self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn(message, p.stderr)
                after = sorted(os.listdir(d))
                self.assertEqual([f for f in after if "qdfarm" in f or f.endswith(".exr")],
                                 [f for f in before if "qdfarm" in f or f.endswith(".exr")])
                self.assertFalse(os.path.exists(out), "--output-dir made for a refused submit")


    def test_every_command_refuses_with_one_line_and_exit_2(self):
        d = tempfile.mkdtemp(prefix="qdfarm-refusals-")
        self.addCleanup(shutil.rmtree, d)
        good = write_scene(os.path.join(d, "good.json"), "good.exr")
        no_slurm = os.path.join(d, "empty-bin")  # a PATH without Slurm's commands
        os.mkdir(no_slurm)
        job = {"qdfarm": 2, "id": "x", "dir": d, "qdrender": QDRENDER, "plugins": [], "kernel_set": "avx2",
               "logs": os.path.join(d, "logs"),
               "frames": [{"scene": good, "output": os.path.join(d, "good.exr"), "width": 64, "height": 48,
                           "tiles": 2, "parts": os.path.join(d, "parts"),
                           "submissions": [{"array": "1", "tiles": [0, 1], "stitch": "2"}]}]}
        jobs = {}
        for name, change in (("good", {}), ("future", {"qdfarm": 3}), ("no-frames", {"frames": None}),
                             ("bad-tiles", {"frames": [dict(job["frames"][0], tiles="two")]}),
                             ("tile-outside", {"frames": [dict(job["frames"][0], submissions=[
                                 {"array": "1", "tiles": [7], "stitch": "2"}])]})):
            jobs[name] = os.path.join(d, f"job-{name}.json")
            with open(jobs[name], "w") as f:
                json.dump(dict(job, **change), f)
        cases = [
            # (argv, environment changes, message)
            (["submit", "--tiles", "2", good], {"PATH": no_slurm}, "sbatch: not found on PATH"),
            (["status", jobs["good"]], {"PATH": no_slurm}, "squeue: not found on PATH"),
            (["resume", jobs["good"]], {"PATH": no_slurm}, "squeue: not found on PATH"),
            (["status", jobs["future"]], {}, "not a qdfarm job file of version 1 or 2"),
            (["status", jobs["no-frames"]], {}, "a damaged qdfarm job file"),
            (["resume", jobs["bad-tiles"]], {}, "a damaged qdfarm job file"),
            (["status", jobs["tile-outside"]], {}, "a damaged qdfarm job file"),
            (["status", os.path.join(d, "line\nbreak.json")], {}, "line\\x0abreak.json: no such job file"),
            (["stitch", "--bogus", "-o", "x.exr"], {}, "unrecognized arguments: --bogus (see qdfarm --help)"),
            (["submit", "--tiles"], {}, "expected one argument (see qdfarm submit --help)"),
            (["_tile", "--qdrender", QDRENDER, "--size", "64", "48", "--tiles", "2", "--parts", d, good],
             {"SLURM_ARRAY_TASK_ID": None}, "_tile runs inside a Slurm array task"),
            (["_tile", "--qdrender", QDRENDER, "--size", "64", "48", "--tiles", "2", "--parts", d, good],
             {"SLURM_ARRAY_TASK_ID": "2"}, "SLURM_ARRAY_TASK_ID 2: must be from 0 to 1"),
            (["_tile", "--qdrender", QDRENDER, "--kernel-set", "avx9", "--size", "64", "48", "--tiles", "2",
              "--parts", d, good], {"SLURM_ARRAY_TASK_ID": "1"}, "--kernel-set avx9: unknown kernel set"),
            (["_stitch", "--qdrender", QDRENDER, "--scene", good, "--output", os.path.join(d, "f.exr"),
              "--parts", os.path.join(d, "none"), "--tiles", "2"], {}, "2 part file(s) missing"),
        ]
        for argv, change, message in cases:
            with self.subTest(" ".join(os.path.basename(a) for a in argv)):
                env = dict(os.environ)
                for k, v in change.items():
                    if v is None:
                        env.pop(k, None)
                    else:
                        env[k] = v
                before = sorted(os.listdir(d))
                p = run([QDFARM] + argv, env=env)
                self.assertEqual(p.returncode, 2, p.stdout + p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertTrue(p.stderr.startswith("qdfarm: "), p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(sorted(os.listdir(d)), before)

    def test_a_full_standard_output_is_an_error(self):
        for argv in (["--version"], ["--help"]):
            with self.subTest(argv[0]), open("/dev/full", "w") as full:
                p = subprocess.run([QDFARM] + argv, stdout=full, stderr=subprocess.PIPE, text=True)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stderr, "qdfarm: cannot write the standard output: No space left on device\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
