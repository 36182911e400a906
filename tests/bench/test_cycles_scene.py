#!/usr/bin/python3
"""The Cycles comparison without Blender: scenes it refuses (one message
naming the file and what is at fault), transforms as qdrender reads them,
the bench's scene options and its reference cache."""

import json
import math
import os
import shutil
import sys
import tempfile
import unittest

SOURCE = os.environ.get("QD_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "bench", "cycles"))
import compare  # noqa: E402
import scene_to_cycles  # noqa: E402


def lit(name, **params):
    return {"name": name, "type": "qdsLitSurface", "params": {"specularWeight": 0, **params}}


def base_scene():
    return {"options": {"filter": "box", "filterWidth": 1},
            "nodes": [lit("grey", diffuseColor=[0.5, 0.5, 0.5])],
            "objects": [{"name": "ball", "type": "sphere", "shader": "grey"}]}


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qd-cycles-test-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, doc, name="scene.json"):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            json.dump(doc, f)
        return path


class Refusals(Fixture):
    def test_what_cycles_cannot_render_is_one_message_naming_it(self):
        def with_nodes(*nodes, objects=None):
            d = base_scene()
            d["nodes"] = list(nodes)
            if objects is not None:
                d["objects"] = objects
            return d

        grey = lit("grey", diffuseColor=[0.5, 0.5, 0.5])
        cases = [
            ("another node type", with_nodes({"name": "grey", "type": "qdCel"}), ["node 'grey'", "qdCel"]),
            ("a linked colour", with_nodes({"name": "grey", "type": "qdsLitSurface",
                                            "params": {"diffuseColor": {"link": "noise"}, "specularWeight": 0}},
                                           {"name": "noise", "type": "qdFractal"}),
             ["node 'grey'", "diffuseColor", "linked", "noise"]),
            ("the default highlight", with_nodes({"name": "grey", "type": "qdsLitSurface"}),
             ["node 'grey'", "specularWeight", "default"]),
            ("ambient indirect light", with_nodes(lit("grey", indirectMode="ambient")), ["indirectMode", "ambient"]),
            ("scaled indirect light", with_nodes(lit("grey", indirectWeight=0.5)), ["indirectWeight", "0.5"]),
            ("an object without a shader", with_nodes(grey, objects=[{"name": "bare", "type": "box"}]),
             ["object 'bare'", "no shader"]),
            ("an unknown shader", with_nodes(grey, objects=[{"name": "b", "type": "box", "shader": "gray"}]),
             ["object 'b'", "unknown node 'gray'"]),
        ]
        for what, doc, words in cases:
            with self.subTest(what):
                path = self.write(doc)
                with self.assertRaises(scene_to_cycles.SceneError) as e:
                    scene_to_cycles.load(path)
                message = str(e.exception)
                self.assertTrue(message.startswith(path), message)
                for w in words:
                    self.assertIn(w, message)

    def test_lights_and_filters_without_a_cycles_equal(self):
        sheared = base_scene()
        sheared["lights"] = [{"type": "quad", "transform": [[1, 0, 0, 0], [0, 1, 0, 0], [0.5, 0, 1, 0], [0, 3, 0, 1]]}]
        gaussian = base_scene()
        gaussian["options"] = {"filter": "gaussian"}
        two_envs = base_scene()
        two_envs["lights"] = [{"type": "environment"}, {"type": "environment", "color": [1, 0, 0]}]
        for what, doc, words in [("a sheared quad", sheared, ["lights[0]", "transform", "shears"]),
                                 ("a gaussian filter", gaussian, ["options", "filter", "box"]),
                                 ("two environments", two_envs, ["lights[1]", "one environment"])]:
            with self.subTest(what):
                with self.assertRaises(scene_to_cycles.SceneError) as e:
                    scene_to_cycles.load(self.write(doc))
                for w in words:
                    self.assertIn(w, str(e.exception))


class Conversion(Fixture):
    def transformed(self, transform, p):
        """Where Blender puts qd's object-space point p under `transform`."""
        m = scene_to_cycles.blender_matrix(scene_to_cycles.load_transform(transform, "t"))
        b = scene_to_cycles.to_blender(p)
        return [sum(m[r][c] * b[c] for c in range(3)) + m[r][3] for r in range(3)]

    def assertClose(self, a, b):
        for x, y in zip(a, b):
            self.assertAlmostEqual(x, y, places=5)

    def test_transforms_apply_scale_then_rotations_x_y_z_then_translation(self):
        # qd: y is up and a positive angle turns right-handed about its axis;
        # in Blender's axes qd's (x, y, z) is (x, -z, y).
        self.assertClose(self.transformed({"rotate": [0, 90, 0]}, [1, 0, 0]), scene_to_cycles.to_blender([0, 0, -1]))
        self.assertClose(self.transformed({"rotate": [90, 0, 0]}, [0, 1, 0]), scene_to_cycles.to_blender([0, 0, 1]))
        self.assertClose(self.transformed({"scale": [2, 1, 1], "rotate": [0, 0, 90], "translate": [0, 0, 5]}, [1, 0, 0]),
                         scene_to_cycles.to_blender([0, 2, 5]))
        rows = [[0, 0, -1, 0], [0, 1, 0, 0], [1, 0, 0, 0], [3, 4, 5, 1]]  # p' = p M
        self.assertClose(self.transformed(rows, [1, 2, 3]), scene_to_cycles.to_blender([3 + 3, 4 + 2, 5 - 1]))

    def test_lights_face_and_spread_as_qd_places_them(self):
        doc = base_scene()
        doc["lights"] = [
            {"type": "quad", "size": [2, 4], "intensity": 3, "twoSided": True,
             "transform": {"rotate": [90, 0, 0], "translate": [0, 1, 0]}},
            {"type": "disk", "radius": 0.5, "color": [1, 0.5, 0]},
        ]
        lights = scene_to_cycles.load(self.write(doc))["lights"]
        self.assertEqual([(l["kind"], l["shape"]) for l in lights],
                         [("AREA", "RECTANGLE"), ("AREA", "RECTANGLE"), ("AREA", "ELLIPSE")])
        # Lit side down (-y), turned 90 degrees about x: it faces qd's -z;
        # twoSided adds its back. An area light shines along its -z.
        self.assertClose([-lights[0]["matrix"][r][2] for r in range(3)], scene_to_cycles.to_blender([0, 0, -1]))
        self.assertClose([-lights[1]["matrix"][r][2] for r in range(3)], scene_to_cycles.to_blender([0, 0, 1]))
        self.assertClose(lights[0]["size"], [2, 4])
        self.assertClose(lights[2]["size"], [1, 1])
        # Power scales with the lit area: 2 x 4 against pi 0.5^2.
        self.assertAlmostEqual(lights[0]["power"] / lights[2]["power"], 8 / (math.pi * 0.25), places=5)

    def test_bench_scene_takes_the_comparison_options_and_absolute_files(self):
        os.mkdir(os.path.join(self.dir, "meshes"))
        with open(os.path.join(self.dir, "meshes", "tri.obj"), "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        doc = base_scene()
        doc["options"] = {"samples": 3, "output": "x.png", "threads": 2, "filter": "gaussian"}
        doc["objects"].append({"name": "tri", "type": "mesh", "file": "meshes/tri.obj", "shader": "grey"})
        prepared, files = compare.prepare_scene(self.write(doc), [32, 16], 64)
        self.assertEqual(prepared["options"], {"resolution": [32, 16], "samples": 8, "filter": "box", "filterWidth": 1})
        self.assertEqual(files, [os.path.join(self.dir, "meshes", "tri.obj")])
        self.assertEqual(prepared["objects"][1]["file"], files[0])
        for spp in (15, 0, 8192):
            with self.subTest(spp=spp), self.assertRaises(compare.BenchError):
                compare.prepare_scene(self.write(doc), [32, 16], spp)


class References(Fixture):
    def test_halving_averages_each_two_by_two(self):
        from OpenImageIO import ImageBuf, ImageSpec
        fine = ImageBuf(ImageSpec(6, 4, 4, "float"))
        value = lambda x, y, c: (x * 7 + y * 13 + c * 5) % 11 / 10.0  # noqa: E731
        for y in range(4):
            for x in range(6):
                fine.setpixel(x, y, [value(x, y, c) for c in range(4)])
        paths = [os.path.join(self.dir, n) for n in ("fine.exr", "half.exr")]
        self.assertTrue(fine.write(paths[0]))
        compare.halve(*paths)
        half = compare.read_image(paths[1])
        self.assertEqual((half.spec().width, half.spec().height, half.nchannels), (3, 2, 4))
        for y in range(2):
            for x in range(3):
                want = [sum(value(2 * x + a, 2 * y + b, c) for a in (0, 1) for b in (0, 1)) / 4 for c in range(4)]
                for got, w in zip(half.getpixel(x, y), want):
                    self.assertAlmostEqual(got, w, places=6)


    def test_a_reference_is_rendered_once_per_scene_content_and_renderer(self):
        cache = compare.ReferenceCache(os.path.join(self.dir, "cache"))
        mesh = os.path.join(self.dir, "m.obj")
        with open(mesh, "w") as f:
            f.write("v 0 0 0\n")
        doc = {"options": {"samples": 32}}
        renders = []

        def render(out):
            renders.append(out)
            with open(out, "w") as f:
                f.write("image")

        first = cache.path("s", "qd", doc, [mesh], "v1")
        self.assertFalse(cache.get(first, render)[1])
        self.assertTrue(cache.get(first, render)[1])
        self.assertEqual(len(renders), 1)
        self.assertNotEqual(cache.path("s", "qd", doc, [mesh], "v2"), first)
        self.assertNotEqual(cache.path("s", "qd", {"options": {"samples": 31}}, [mesh], "v1"), first)
        with open(mesh, "w") as f:
            f.write("v 0 0 1\n")
        changed = cache.path("s", "qd", doc, [mesh], "v1")
        self.assertNotEqual(changed, first)
        cache.get(changed, render)
        # The stale reference of the same scene and renderer is gone.
        self.assertEqual(sorted(os.listdir(cache.folder)), [os.path.basename(changed)])

    def test_a_failed_render_leaves_no_reference(self):
        cache = compare.ReferenceCache(os.path.join(self.dir, "cache"))
        path = cache.path("s", "cycles", {}, [], "v")

        def fail(out):
            with open(out, "w") as f:
                f.write("half")
            raise compare.BenchError("stopped")

        with self.assertRaises(compare.BenchError):
            cache.get(path, fail)
        self.assertEqual(os.listdir(cache.folder), [])


if __name__ == "__main__":
    unittest.main()
