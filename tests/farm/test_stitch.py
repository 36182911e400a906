#!/usr/bin/python3
"""qdfarm without a cluster: the stitch (exact, every channel, metadata
carried, refusals) and submit's checks of its input."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from farm_support import (AOV_PLUGINS, QDFARM, QDRENDER, image_attrs, run, same_image,  # noqa: E402
                          write_scene)

W, H = 64, 48
CRYPTO = {  # identical in every part, as a renderer writes it
    "cryptomatte/3ae39a5/name": "CryptoObject",
    "cryptomatte/3ae39a5/hash": "MurmurHash3_32",
    "cryptomatte/3ae39a5/conversion": "uint32_to_float32",
    "cryptomatte/3ae39a5/manifest": '{"ball":"3f800000","crate":"40000000","ground":"40400000"}',
}


def render(scene, output, region=None):
    argv = [QDRENDER, "--quiet", "--plugins", AOV_PLUGINS, "--output", output]
    if region:
        argv += ["--region"] + [str(v) for v in region]
    p = run(argv + [scene])
    assert p.returncode == 0, p.stderr
    return output


def with_attrs(path, attrs, out):
    argv = ["oiiotool", "--nosoftwareattrib", "--evaloff", "-i", path]
    for k, v in attrs.items():
        argv += ["--sattrib", k, v]
    p = run(argv + ["-o", out])
    assert p.returncode == 0, p.stderr
    return out


class Stitch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qdfarm-stitch-")
        cls.scene = write_scene(os.path.join(cls.dir, "aov.json"), "unused.exr", aov=True)
        cls.full = render(cls.scene, os.path.join(cls.dir, "full.exr"))
        cls.parts_dir = os.path.join(cls.dir, "parts")
        os.mkdir(cls.parts_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def parts(self, regions, scene=None, tag="p"):
        """Region renders, each made once for the whole class."""
        paths = [os.path.join(self.parts_dir, f"{tag}-{'-'.join(map(str, r))}.exr") for r in regions]
        for path, r in zip(paths, regions):
            if not os.path.exists(path):
                render(scene or self.scene, path, r)
        return paths

    def out_dir(self):
        # '%' is a pattern character to oiiotool's temporary output names.
        return tempfile.mkdtemp(dir=self.dir, prefix="out %d%A {1+1} ")

    def test_any_exact_cover_stitches_to_the_full_render(self):
        layouts = {
            "whole frame": [(0, 0, W, H)],
            "uneven bands": [(0, 0, W, 17), (0, 17, W, 18), (0, 18, W, H)],
            "uneven grid, a column one pixel wide": [(0, 0, 1, 20), (1, 0, W, 20), (0, 20, 40, H), (40, 20, W, H)],
        }
        for name, regions in layouts.items():
            with self.subTest(name):
                d = self.out_dir()
                frame = os.path.join(d, "frame.exr")
                p = run([QDFARM, "stitch", "-o", frame] + self.parts(regions))
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout.splitlines(), [frame])
                same, report = same_image(frame, self.full)
                self.assertTrue(same, report)
                self.assertEqual(image_attrs(frame)["channel list"], "R, G, B, A, tint.R, tint.G, tint.B")
                self.assertEqual(os.listdir(d), ["frame.exr"], "temporary files left behind")

    def test_signed_zeros_and_non_finite_values_are_copied(self):
        # Utility channels hold -0, inf and NaN; compositing the parts
        # (A over B = A + B(1 - alpha A)) would turn -0 into +0.
        special = os.path.join(self.parts_dir, "special.exr")
        oiio = ["oiiotool", "--nosoftwareattrib", "--evaloff"]
        p = run(oiio + ["-i", self.full, "--fill:color=-0,-0,-0,1,-0,-0,-0", "4x4+10+22",
                        "--fill:color=nan,inf,-inf,1,nan,-inf,inf", "2x2+30+20", "-o", special])
        self.assertEqual(p.returncode, 0, p.stderr)
        parts = []
        for k, geom in enumerate(("64x24+0+0", "64x24+0+24")):
            parts.append(os.path.join(self.parts_dir, f"special{k}.exr"))
            p = run(oiio + ["-i", special, "--crop", geom, "-o", parts[-1]])
            self.assertEqual(p.returncode, 0, p.stderr)
        frame = os.path.join(self.out_dir(), "frame.exr")
        p = run([QDFARM, "stitch", "-o", frame] + parts)
        self.assertEqual(p.returncode, 0, p.stderr)
        same, report = same_image(frame, special)
        self.assertTrue(same, report)

    def test_metadata_of_the_parts_is_carried_over(self):
        d = self.out_dir()
        parts = [with_attrs(p, CRYPTO, os.path.join(self.parts_dir, f"crypto{k}.exr"))
                 for k, p in enumerate(self.parts([(0, 0, W, 30), (0, 30, W, H)]))]
        frame = os.path.join(d, "frame.exr")
        p = run([QDFARM, "stitch", "-o", frame] + parts)
        self.assertEqual(p.returncode, 0, p.stderr)
        reference = with_attrs(self.full, CRYPTO, os.path.join(self.parts_dir, "reference.exr"))
        same, report = same_image(frame, reference)
        self.assertTrue(same, report)
        attrs = image_attrs(frame)
        for k, v in CRYPTO.items():
            self.assertEqual(attrs[k], '"' + v.replace('"', '\\"') + '"')

    def test_comparison_sees_one_changed_pixel(self):
        # The bit-exact comparison the farm tests rely on must not pass a
        # frame that differs in a single pixel.
        changed = os.path.join(self.parts_dir, "changed.exr")
        p = run(["oiiotool", "-i", self.full, "--fill:color=0.125,0.25,0.375,1,0,0,0", "1x1+40+30", "-o", changed])
        self.assertEqual(p.returncode, 0, p.stderr)
        same, report = same_image(changed, self.full)
        self.assertFalse(same)
        self.assertIn("1 pixels", report)

    def test_other_formats_are_written_as_qdrender_writes_them(self):
        # From EXR parts, each output channel in a file of its own. PNG is
        # compared byte for byte; TIFF holds its write time, so by pixels,
        # windows and other metadata.
        parts = self.parts([(0, 0, W, 24), (0, 24, W, H)])
        for ext in (".png", ".tif"):
            with self.subTest(ext):
                d = self.out_dir()
                render(self.scene, os.path.join(d, "full" + ext))
                frame = os.path.join(d, "frame" + ext)
                p = run([QDFARM, "stitch", "-o", frame] + parts)  # its encoding is the scene's
                self.assertEqual(p.returncode, 2)
                self.assertIn("give --scene", p.stderr)
                self.assertFalse(os.path.exists(frame))
                p = run([QDFARM, "stitch", "-o", frame, "--scene", self.scene, "--qdrender", QDRENDER,
                         "--plugins", AOV_PLUGINS] + parts)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout.splitlines(), [frame, os.path.join(d, "frame.tint" + ext)])
                for ours, theirs in (("frame", "full"), ("frame.tint", "full.tint")):
                    a, b = os.path.join(d, ours + ext), os.path.join(d, theirs + ext)
                    if ext == ".png":
                        with open(a, "rb") as fa, open(b, "rb") as fb:
                            self.assertEqual(fa.read(), fb.read(), f"{ours} differs from qdrender's {theirs}")
                    else:
                        same, report = same_image(a, b)
                        self.assertTrue(same, report)

    def test_refuses_parts_that_do_not_make_one_frame(self):
        top, bottom = (0, 0, W, 24), (0, 24, W, H)
        other_size = write_scene(os.path.join(self.dir, "taller.json"), "unused.exr", resolution=(W, H + 2),
                                 aov=True)
        plain = write_scene(os.path.join(self.dir, "plain.json"), "unused.exr")
        odd_meta = with_attrs(self.parts([bottom])[0], {"cryptomatte/3ae39a5/name": "Other"},
                              os.path.join(self.parts_dir, "odd.exr"))
        cases = {
            "a gap": (self.parts([top]), "cover 1536 of the 3072 pixels"),
            "an overlap": (self.parts([(0, 0, W, 30), (0, 20, W, H)]), "overlap in x 0..64, y 20..30"),
            "another frame size": (self.parts([top]) + self.parts([(0, 24, W, H + 2)], other_size, "tall"),
                                   "differs"),
            "other channels": (self.parts([top]) + self.parts([bottom], plain, "plain"), "channel list differs"),
            "other metadata": (self.parts([top]) + [odd_meta], "cryptomatte/3ae39a5/name differs"),
            "a missing file": (self.parts([top]) + [os.path.join(self.dir, "nowhere.exr")], "part file is missing"),
        }
        for name, (parts, message) in cases.items():
            with self.subTest(name):
                d = self.out_dir()
                p = run([QDFARM, "stitch", "-o", os.path.join(d, "frame.exr")] + parts)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertTrue(p.stderr.startswith("qdfarm: "), p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(os.listdir(d), [], "a refused stitch wrote something")

    def test_stitch_job_removes_the_parts_once_the_frame_is_in_place(self):
        d = self.out_dir()
        parts = os.path.join(d, "frame.parts")
        os.mkdir(parts)
        for k, r in enumerate([(0, 0, W, 24), (0, 24, W, H)]):
            render(self.scene, os.path.join(parts, f"tile-{k:04d}.exr"), r)
        frame = os.path.join(d, "frame.exr")
        job = [QDFARM, "_stitch", "--qdrender", QDRENDER, "--plugins", AOV_PLUGINS, "--scene", self.scene,
               "--output", frame, "--parts", parts, "--tiles"]

        p = run(job + ["3"])
        self.assertEqual(p.returncode, 2)
        self.assertIn("1 part file(s) missing", p.stderr)
        self.assertFalse(os.path.exists(frame))

        p = run(job + ["2"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(sorted(os.listdir(d)), ["frame.exr"])
        same, report = same_image(frame, self.full)
        self.assertTrue(same, report)

        p = run(job + ["2"])  # a requeued stitch that already ran
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("already stitched", p.stdout)


class SubmitInput(unittest.TestCase):
    """Bad input is refused before anything is queued or written."""

    def test_bad_input_one_line_exit_2_nothing_written(self):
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
