#!/usr/bin/python3
"""Cycles renders of the bench's conversion against closed-form values in
qd's conventions: light units (point, distant, disk, quad), one- and
two-sided area lights, the orientation of lat-long maps and their rotation,
and the framing of both projections. Skipped (status 77) without Blender."""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from OpenImageIO import ROI, ImageBuf, ImageBufAlgo, ImageSpec

SOURCE = os.environ.get("QD_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(SOURCE, "bench", "cycles", "blender_render.py")
BLENDER = os.environ.get("QD_BLENDER") or shutil.which("blender")


def lit(name, colour):
    return {"name": name, "type": "qdsLitSurface", "params": {"diffuseColor": colour, "specularWeight": 0}}


def scene(resolution, samples, camera, lights, objects=(), nodes=(), **options):
    return {"options": {"resolution": list(resolution), "samples": samples, "filter": "box", "filterWidth": 1,
                        **options},
            "camera": camera, "lights": list(lights), "nodes": list(nodes), "objects": list(objects)}


def corner_form_factor(a, b, c):
    """From a point to an a x b rectangle parallel to it at distance c with
    a corner straight above it."""
    x, y = a / c, b / c
    return (x / math.sqrt(1 + x * x) * math.atan(y / math.sqrt(1 + x * x)) +
            y / math.sqrt(1 + y * y) * math.atan(x / math.sqrt(1 + y * y))) / (2 * math.pi)


GROUND = {"name": "ground", "type": "plane", "size": 50, "shader": "half"}
HALF = lit("half", [0.5, 0.5, 0.5])
# Straight down at the origin, so narrow that every pixel sees it.
DOWN = {"position": [0, 4, 0], "lookAt": [0, 0, 0], "up": [0, 0, -1], "fov": 1}


class CyclesUnits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qd-cycles-units-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def render(self, name, doc):
        path = os.path.join(self.dir, f"{name}.json")
        with open(path, "w") as f:
            json.dump(doc, f)
        out = os.path.join(self.dir, f"{name}.exr")
        p = subprocess.run([BLENDER, "-b", "--factory-startup", "-noaudio", "--python-exit-code", "1", "-P", SCRIPT,
                            "--", path, out, "--threads", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        buf = ImageBuf(out)
        self.assertTrue(buf.read(force=True), buf.geterror())
        return buf

    def mean(self, buf, box=None):
        r = buf.roi
        x0, y0, x1, y1 = box or (r.xbegin, r.ybegin, r.xend, r.yend)
        return list(ImageBufAlgo.computePixelStats(buf, ROI(x0, x1, y0, y1, 0, 1, 0, 3)).avg[:3])

    def assertColour(self, got, want, rel=0.01, what=""):
        for g, w in zip(got, want):
            self.assertLessEqual(abs(g - w), rel * max(abs(w), 0.05), f"{what}: {got} against {want}")

    def test_light_units_match_qds_lambert_surface(self):
        # A white Lambert surface facing a point light of intensity I at
        # distance d shows I / d^2; a distant light of intensity I at angle
        # theta shows I cos theta; under a disk of radiance L and radius R
        # at height h, L R^2 / (h^2 + R^2); under a quad, L times its form
        # factor (four corner rectangles). Albedo 0.5 throughout.
        cases = [
            ("point", [{"type": "point", "position": [0, 2, 0], "intensity": 8}], [1.0] * 3),
            ("distant", [{"type": "distant", "direction": [0.6, -0.8, 0], "intensity": 2, "color": [1, 0.5, 0.25]}],
             [0.8, 0.4, 0.2]),
            ("disk", [{"type": "disk", "radius": 1, "intensity": 2, "transform": {"translate": [0, 1, 0]}}], [0.5] * 3),
            ("quad", [{"type": "quad", "size": 2, "intensity": 3, "transform": {"translate": [0, 1, 0]}}],
             [0.5 * 3 * 4 * corner_form_factor(1, 1, 1)] * 3),
        ]
        for name, lights, want in cases:
            with self.subTest(name):
                img = self.render(name, scene([8, 8], 12, DOWN, lights, [GROUND], [HALF], diffuseDepth=0))
                self.assertColour(self.mean(img), want, what=name)

    def test_obj_meshes_keep_qds_axes_under_their_transform(self):
        # A square in the file's xz plane (facing +y), lifted 1 and tilted
        # 60 degrees about x: seen from above, under a point light 2 above
        # its centre it shows I cos 60 / d^2 (albedo 0.5); on its side, or
        # not lifted, it would show nothing or something else.
        obj = os.path.join(self.dir, "square.obj")
        with open(obj, "w") as f:
            f.write("v -1 0 1\nv 1 0 1\nv 1 0 -1\nv -1 0 -1\nf 1 2 3 4\n")
        mesh = {"name": "square", "type": "mesh", "file": obj, "shader": "half",
                "transform": {"rotate": [60, 0, 0], "translate": [0, 1, 0]}}
        light = {"type": "point", "position": [0, 3, 0], "intensity": 8}
        img = self.render("obj", scene([8, 8], 2, DOWN, [light], [mesh], [HALF], diffuseDepth=0))
        self.assertColour(self.mean(img), [0.5 * 8 * 0.5 / 4] * 3, what="OBJ square")

    def test_area_lights_are_one_sided_unless_two_sided(self):
        # Seen from below (their lit side) and from above.
        light = {"type": "quad", "size": 3, "intensity": 2, "color": [1, 0.5, 0.25]}
        below = {"position": [0, 0, 0], "lookAt": [0, 1, 0], "up": [0, 0, -1], "fov": 20}
        above = {"position": [0, 2, 0], "lookAt": [0, 1, 0], "up": [0, 0, -1], "fov": 20}
        grey = [0.1, 0.2, 0.3]
        for name, camera, two, want in [("lit side", below, False, [2, 1, 0.5]), ("back", above, False, grey),
                                        ("two-sided back", above, True, [2, 1, 0.5])]:
            with self.subTest(name):
                l = dict(light, twoSided=two, transform={"translate": [0, 1, 0]})
                doc = scene([8, 8], 2, camera, [l], background=grey)
                doc["background"] = grey
                self.assertColour(self.mean(self.render(name.replace(" ", "-"), doc)), want, what=name)

    def test_lat_long_maps_face_minus_z_turned_by_rotate(self):
        # Columns by u: red, green, blue, white; the lower half a quarter as
        # bright. A 90-degree field 2:1 frame along -z sees u = 0.375 at 45
        # degrees left (x = 16) and 0.625 at 45 degrees right (x = 48);
        # rotate 90 moves the map a quarter turn.
        colours = [[1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]]
        w, h = 64, 32
        buf = ImageBuf(ImageSpec(w, h, 3, "float"))
        for y in range(h):
            for x in range(w):
                buf.setpixel(x, y, [v * (1.0 if y < h // 2 else 0.25) for v in colours[x * 4 // w]])
        path = os.path.join(self.dir, "quadrants.exr")
        self.assertTrue(buf.write(path), buf.geterror())
        camera = {"position": [0, 0, 0], "lookAt": [0, 0, -1], "fov": 90}
        for rotate, left, right in [(0, [0, 1, 0], [0, 0, 1]), (90, [0, 0, 1], [1, 1, 1])]:
            with self.subTest(rotate=rotate):
                env = {"type": "environment", "file": path, "rotate": rotate}
                img = self.render(f"env{rotate}", scene([64, 32], 2, camera, [env]))
                # Above the horizon, and below it (a quarter).
                self.assertColour(self.mean(img, (14, 6, 18, 10)), left, what="left, above")
                self.assertColour(self.mean(img, (46, 6, 50, 10)), right, what="right, above")
                self.assertColour(self.mean(img, (46, 22, 50, 26)), [c * 0.25 for c in right], what="right, below")

    def test_field_of_view_is_vertical_and_orthographic_width_horizontal(self):
        # A 2 x 1 quad light 5 away framed to fill the middle half of a 2:1
        # frame either way: a quarter of the pixels see its radiance 4.
        light = {"type": "quad", "size": [2, 1], "intensity": 4, "transform": {"translate": [0, 5, 0]}}
        up = {"position": [0, 0, 0], "lookAt": [0, 5, 0], "up": [0, 0, -1]}
        for name, camera in [("perspective", dict(up, fov=2 * math.degrees(math.atan(0.2)))),
                             ("orthographic", dict(up, projection="orthographic", orthoWidth=4))]:
            with self.subTest(name):
                img = self.render(name, scene([64, 32], 2, camera, [light], diffuseDepth=0))
                self.assertColour(self.mean(img), [1.0] * 3, what=name)
                self.assertColour(self.mean(img, (16, 8, 48, 24)), [4.0] * 3, what=name + " inside")


if __name__ == "__main__":
    if not BLENDER:
        print("skipped: no blender on PATH (make bench installs Debian's; make test does not need it)")
        sys.exit(77)
    unittest.main()
