#!/usr/bin/python3
"""qdfarm's stitch without a cluster: exact, every channel, metadata carried,
one kernel set, refusals that keep the old frame, and the stitch job."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from farm_support import (AOV_PLUGINS, QDFARM, QDRENDER, image_attrs, kernel_set_of, render, run,  # noqa: E402
                          runnable_kernel_sets, same_image, write_scene)

W, H = 64, 48
CRYPTO = {  # identical in every part, as a renderer writes it
    "cryptomatte/3ae39a5/name": "CryptoObject",
    "cryptomatte/3ae39a5/hash": "MurmurHash3_32",
    "cryptomatte/3ae39a5/conversion": "uint32_to_float32",
    "cryptomatte/3ae39a5/manifest": '{"ball":"3f800000","crate":"40000000","ground":"40400000"}',
}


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

    def parts(self, regions, scene=None, tag="p", kernel_set=None):
        """Region renders, each made once for the whole class."""
        tag += f"-{kernel_set}" if kernel_set else ""
        paths = [os.path.join(self.parts_dir, f"{tag}-{'-'.join(map(str, r))}.exr") for r in regions]
        for path, r in zip(paths, regions):
            if not os.path.exists(path):
                render(scene or self.scene, path, r, kernel_set)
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

    def test_parts_of_one_pinned_kernel_set_stitch_to_a_render_under_that_set(self):
        # Wide filter, utility channels and Cryptomatte: samples that reach
        # across tile edges, traced by the pinned kernels.
        sets = runnable_kernel_sets()
        scene = write_scene(os.path.join(self.dir, "utility.json"), "unused.exr", aov=True, utility=True)
        regions = [(0, 0, W, 13), (0, 13, W, 31), (0, 31, W, H)]
        full = {}
        for pin in (sets[0], sets[-1]):
            with self.subTest(pin):
                full[pin] = render(scene, os.path.join(self.dir, f"utility-{pin}.exr"), kernel_set=pin)
                frame = os.path.join(self.out_dir(), "frame.exr")
                p = run([QDFARM, "stitch", "--kernel-set", pin, "-o", frame] +
                        self.parts(regions, scene, "utility", pin))
                self.assertEqual(p.returncode, 0, p.stderr)
                same, report = same_image(frame, full[pin])
                self.assertTrue(same, report)
                self.assertEqual(kernel_set_of(frame), pin)
        if len(full) > 1:
            self.assertFalse(same_image(*full.values())[0], "two kernel sets gave one image: the test sees nothing")

    def test_refusals_keep_the_old_frame(self):
        top, bottom = (0, 0, W, 24), (0, 24, W, H)
        sets = runnable_kernel_sets()
        other_size = write_scene(os.path.join(self.dir, "taller.json"), "unused.exr", resolution=(W, H + 2),
                                 aov=True)
        plain = write_scene(os.path.join(self.dir, "plain.json"), "unused.exr")
        bottom_part = self.parts([bottom])[0]
        odd_meta = with_attrs(bottom_part, {"cryptomatte/3ae39a5/name": "Other"},
                              os.path.join(self.parts_dir, "odd.exr"))
        unnamed = os.path.join(self.parts_dir, "unnamed.exr")
        p = run(["oiiotool", "--nosoftwareattrib", "-i", bottom_part, "--eraseattrib", "qd:kernelSet", "-o", unnamed])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(bottom_part, "rb") as f:
            data = f.read()
        cut = {}
        for name, size in (("truncated", len(data) * 2 // 3), ("headless", 100), ("empty", 0)):
            cut[name] = os.path.join(self.parts_dir, f"{name}.exr")
            with open(cut[name], "wb") as f:
                f.write(data[:size])
        png = os.path.join(self.parts_dir, "part.png")
        p = run(["oiiotool", "-i", bottom_part, "-o", png])
        self.assertEqual(p.returncode, 0, p.stderr)
        here = self.parts([top])[0]
        pinned = kernel_set_of(here)
        mixed = sets[0] if pinned != sets[0] else sets[-1]
        cases = {
            "a gap": (self.parts([top]), "cover 1536 of the 3072 pixels"),
            "an overlap": (self.parts([(0, 0, W, 30), (0, 20, W, H)]), "overlap in x 0..64, y 20..30"),
            "another frame size": (self.parts([top]) + self.parts([(0, 24, W, H + 2)], other_size, "tall"),
                                   "differs"),
            "other channels": (self.parts([top]) + self.parts([bottom], plain, "plain"), "channel list differs"),
            "other metadata": (self.parts([top]) + [odd_meta], "cryptomatte/3ae39a5/name differs"),
            "a missing file": (self.parts([top]) + [os.path.join(self.dir, "nowhere.exr")], "part file is missing"),
            "a folder for a part": (self.parts([top]) + [self.parts_dir], "part is not a regular file"),
            "a truncated part": ([here, cut["truncated"]], "truncated.exr: its pixels do not read"),
            "a part cut in its header": ([here, cut["headless"]], "headless.exr: cannot read"),
            "an empty part": ([here, cut["empty"]], "empty.exr: cannot read"),
            "a part that is no EXR": ([here, png], "part.png: a png file, not an EXR"),
            "parts of two kernel sets": ([here] + self.parts([bottom], kernel_set=mixed),
                                         f"rendered with kernel set {mixed}, {here} with {pinned}: the tiles of one "
                                         "frame need one set"),
            "a part naming no kernel set": ([here, unnamed], "unnamed.exr: names no kernel set (qd:kernelSet)"),
            "parts of another set than the pin": (["--kernel-set", mixed] + self.parts([top, bottom]),
                                                  f"rendered with kernel set {pinned}, not {mixed} (--kernel-set) "
                                                  "(and 1 more part(s)); refusing"),
            "an unknown kernel set": (["--kernel-set", "avx9"] + self.parts([top, bottom]),
                                      "--kernel-set avx9: unknown kernel set: expects sse4.2, avx, avx2 or avx512"),
            "native for a pin": (["--kernel-set", "native"] + self.parts([top, bottom]), "a farm pins one set"),
            "no parts": ([], "stitch: no part files given"),
        }
        for name, (argv, message) in cases.items():
            with self.subTest(name):
                d = self.out_dir()
                frame = os.path.join(d, "frame.exr")
                with open(frame, "w") as f:
                    f.write("an older frame\n")
                p = run([QDFARM, "stitch", "-o", frame] + argv)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertTrue(p.stderr.startswith("qdfarm: "), p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(os.listdir(d), ["frame.exr"], "a refused stitch wrote something")
                with open(frame) as f:
                    self.assertEqual(f.read(), "an older frame\n")

    def test_refuses_an_output_it_cannot_write(self):
        parts = self.parts([(0, 0, W, 24), (0, 24, W, H)])
        d = self.out_dir()
        os.mkdir(os.path.join(d, "folder.exr"))
        cases = {
            "no such folder": (os.path.join(d, "nowhere", "frame.exr"), "cannot write: no folder"),
            "a folder": (os.path.join(d, "folder.exr"), "folder.exr: exists and is not a regular file"),
        }
        for name, (frame, message) in cases.items():
            with self.subTest(name):
                p = run([QDFARM, "stitch", "-o", frame] + parts)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(os.listdir(d), ["folder.exr"])

    def test_stitch_job_removes_the_parts_once_the_frame_is_in_place(self):
        d = self.out_dir()
        parts = os.path.join(d, "frame.parts")
        os.mkdir(parts)
        pin = kernel_set_of(self.full)
        for k, r in enumerate([(0, 0, W, 24), (0, 24, W, H)]):
            render(self.scene, os.path.join(parts, f"tile-{k:04d}.exr"), r)
        frame = os.path.join(d, "frame.exr")
        job = [QDFARM, "_stitch", "--qdrender", QDRENDER, "--plugins", AOV_PLUGINS, "--scene", self.scene,
               "--kernel-set", pin, "--output", frame, "--parts", parts, "--tiles"]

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

    def test_stitch_job_moves_aside_the_parts_a_new_render_puts_right(self):
        # Truncated, or of another kernel set than the job's: resume
        # renders those tiles again once their parts are out of the way.
        sets = runnable_kernel_sets()
        pin = kernel_set_of(self.full)
        other = sets[0] if pin != sets[0] else sets[-1]
        regions = [(0, 0, W, 16), (0, 16, W, 32), (0, 32, W, H)]
        d = self.out_dir()
        parts = os.path.join(d, "frame.parts")
        os.mkdir(parts)
        names = [f"tile-{k:04d}.exr" for k in range(3)]
        for name, r, k in zip(names, regions, (pin, other, pin)):
            render(self.scene, os.path.join(parts, name), r, k)
        with open(os.path.join(parts, names[2]), "r+b") as f:
            f.truncate(os.path.getsize(f.name) // 2)
        frame = os.path.join(d, "frame.exr")
        job = [QDFARM, "_stitch", "--qdrender", QDRENDER, "--scene", self.scene, "--kernel-set", pin,
               "--output", frame, "--parts", parts, "--tiles", "3"]
        p = run(job)
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertIn(f"tile-0001.exr: rendered with kernel set {other}, not {pin} (the job's pin)", p.stderr)
        self.assertIn("moved aside as .refused", p.stderr)
        self.assertEqual(sorted(os.listdir(parts)), [names[0], names[1] + ".refused", names[2]])
        self.assertFalse(os.path.exists(frame))
        render(self.scene, os.path.join(parts, names[1]), regions[1])  # as resume would
        p = run(job)
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertIn("tile-0002.exr: its pixels do not read", p.stderr)
        self.assertEqual(sorted(os.listdir(parts)), [names[0], names[1], names[1] + ".refused", names[2] + ".refused"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
