"""Shared by the qdfarm tests: tool paths, small scenes, and an image
comparison that is exact to the bit."""

import copy
import filecmp
import json
import os
import subprocess
import tempfile

BIN = os.environ["QD_BIN_DIR"]
SOURCE = os.environ["QD_SOURCE_DIR"]
AOV_PLUGINS = os.environ["QD_TEST_RENDER_PLUGIN_DIR"]  # holds qdTestAov, which writes channel "tint"
QDFARM = os.path.join(BIN, "qdfarm")
QDRENDER = os.path.join(BIN, "qdrender")


KERNEL_SETS = ("sse4.2", "avx", "avx2", "avx512")  # oldest first


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def render(scene, output, region=None, kernel_set=None):
    """qdrender's image of the scene (or of a region of it), under a pinned
    kernel set or the scene's own."""
    argv = [QDRENDER, "--quiet", "--plugins", AOV_PLUGINS, "--output", output]
    if region:
        argv += ["--region"] + [str(v) for v in region]
    env = dict(os.environ)
    env.pop("QD_KERNEL_SET", None)
    if kernel_set:
        env["QD_KERNEL_SET"] = kernel_set
    p = run(argv + [scene], env=env)
    assert p.returncode == 0, p.stderr
    return output


def runnable_kernel_sets():
    """The kernel sets qdrender runs on this processor, oldest first."""
    with tempfile.TemporaryDirectory(prefix="qdfarm-sets-") as d:
        scene = write_scene(os.path.join(d, "s.json"), "s.exr", resolution=(4, 4))
        return [k for k in KERNEL_SETS
                if run([QDRENDER, "--quiet", "--output", os.path.join(d, "s.exr"), scene],
                       env=dict(os.environ, QD_KERNEL_SET=k)).returncode == 0]


def write_scene(path, output, *, resolution=(64, 48), camera=None, aov=False, utility=False):
    """The example scene, tiny; `aov` shades the crate with qdTestAov and
    asks for its "tint" output channel; `utility` asks for every kind of
    utility channel and both Cryptomatte layers, with a wide filter whose
    samples reach across tile edges."""
    with open(os.path.join(SOURCE, "examples", "scenes", "simple.json")) as f:
        scene = json.load(f)
    scene = copy.deepcopy(scene)
    scene["options"].update({"resolution": list(resolution), "samples": 2, "output": output})
    if camera:
        scene["camera"]["position"] = camera
    if aov:
        scene["options"]["channels"] = ["tint"]
        scene["nodes"].append({"name": "aov", "type": "qdTestAov"})
        scene["objects"][1]["shader"] = "aov"
    if utility:
        node = scene["nodes"][0]["name"]
        scene["options"]["channels"] = scene["options"].get("channels", []) + [
            "Z", "N", "P", "uv", "albedo", "object", "node:" + node]
        scene["options"].update({"cryptomatte": ["object", "shader"], "filter": "blackman-harris",
                                 "filterWidth": 4})
    with open(path, "w") as f:
        json.dump(scene, f, indent=1)
    return path


def normalized(path, folder):
    """The image rewritten uncompressed with a fixed write time (the EXR
    writer stamps one when there is none), so that two
    files compare equal byte for byte exactly when their channels, pixel
    bits, windows and other metadata are equal."""
    out = os.path.join(folder, f"norm-{len(os.listdir(folder))}.exr")
    p = run(["oiiotool", "--nosoftwareattrib", "--wildcardoff", "--evaloff", "-i", path,
             "--sattrib", "DateTime", "2000:01:01 00:00:00", "--compression", "none", "-o", out])
    if p.returncode != 0:
        raise AssertionError(f"oiiotool cannot read {path}: {p.stderr}")
    return out


def same_image(a, b):
    """(equal, report): equal only if every bit matches (so +0 and -0 and
    NaN payloads count), with idiff's report when they differ."""
    # A folder of its own: oiiotool cannot write where the path has a '%'.
    with tempfile.TemporaryDirectory(prefix="qdfarm-cmp-") as folder:
        if filecmp.cmp(normalized(a, folder), normalized(b, folder), shallow=False):
            return True, ""
    p = run(["idiff", "-fail", "0", "-warn", "0", a, b])
    info = run(["iinfo", "-v", a, b])
    return False, p.stdout + p.stderr + info.stdout


def kernel_set_of(path):
    """The kernel set an image names (qd:kernelSet), or None."""
    import OpenImageIO
    inp = OpenImageIO.ImageInput.open(path)
    assert inp, OpenImageIO.geterror()
    value = inp.spec().getattribute("qd:kernelSet")
    inp.close()
    return value


def image_attrs(path):
    """The `iinfo -v` metadata lines of an image, name -> value."""
    out = run(["iinfo", "-v", path]).stdout.splitlines()[1:]
    return dict(l.strip().split(": ", 1) for l in out if ": " in l)
