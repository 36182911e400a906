#!/usr/bin/env python3
"""qdrender beside Blender's Cycles on the scenes of scenes.json: both at
equal samples per pixel and at equal time, each against its own converged
reference (cached under the build folder), and the white furnace.

  compare.py BUILD [--filter REGEX] [--threads N] [--json FILE]

--filter selects by name: "Cycles/<scene>" and "Cycles/furnace" (all when
empty). Prints one table of times, errors and efficiency, one of the
converged means of each scene's regions side by side, and the furnace; exits
1 when a region's converged means differ by more than the tolerance (the
conversion is then wrong somewhere), 2 on bad input, 0 with one line when
Blender is missing.

Debian's python3 with OpenImageIO's bindings (python3-openimageio).
"""

import argparse
import hashlib
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scene_to_cycles  # noqa: E402

from OpenImageIO import ROI, ImageBuf, ImageBufAlgo, ImageSpec  # noqa: E402


class BenchError(Exception):
    pass


# ---------------------------------------------------------------------------
# Images

def _rgb_roi(buf, box=None):
    r = buf.roi
    x0, y0, x1, y1 = box if box else (r.xbegin, r.ybegin, r.xend, r.yend)
    return ROI(x0, x1, y0, y1, 0, 1, 0, 3)


def read_image(path):
    buf = ImageBuf(path)
    if buf.has_error or not buf.read(force=True):
        raise BenchError(f"{path}: cannot read the image: {buf.geterror()}")
    if buf.nchannels < 3:
        raise BenchError(f"{path}: has {buf.nchannels} channels, expects RGB")
    return buf


def mse(a, b):
    """Mean squared error over R, G, B of every pixel."""
    if (a.spec().width, a.spec().height) != (b.spec().width, b.spec().height):
        raise BenchError("images of different sizes")
    return ImageBufAlgo.compare(a, b, 0.0, 0.0, _rgb_roi(a)).rms_error ** 2


def mean(buf, box=None):
    """Mean of R, G, B over the box [x0, y0, x1, y1] (default: everything)."""
    avg = ImageBufAlgo.computePixelStats(buf, _rgb_roi(buf, box)).avg
    return sum(avg[:3]) / 3.0


def halve(fine, out):
    """Writes to `out` the image at `fine` at half its width and height, each
    pixel the mean of its 2 x 2 (a box filter of one pixel over the four
    pixels' box filters of one pixel)."""
    src = read_image(fine)
    spec = src.spec()
    dst = ImageBuf(ImageSpec(spec.width // 2, spec.height // 2, spec.nchannels, "float"))
    if not ImageBufAlgo.resize(dst, src, filtername="box", filterwidth=1.0) or not dst.write(out):
        raise BenchError(f"{out}: cannot write the halved image: {dst.geterror()}")


def _seconds(text):
    """Cycles' "[HH:]MM:SS.cc" as seconds."""
    total = 0.0
    for part in text.split(":"):
        total = total * 60.0 + float(part)
    return total


# ---------------------------------------------------------------------------
# Runs

class Run:
    def __init__(self, image, process, render=None, samples=None):
        self.image, self.process, self.render, self.samples = image, process, render, samples
        self.buf = None

    def pixels(self):
        if self.buf is None:
            self.buf = read_image(self.image)
        return self.buf


class Renderers:
    def __init__(self, build, threads, blender):
        self.qdrender = os.path.join(build, "bin", "qdrender")
        if not os.access(self.qdrender, os.X_OK):
            raise BenchError(f"{self.qdrender}: no qdrender (make build first)")
        self.blender, self.threads = blender, threads
        self.script = os.path.join(HERE, "blender_render.py")

    def _call(self, args, what):
        start = time.monotonic()
        p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        elapsed = time.monotonic() - start
        if p.returncode != 0:
            lines = [line for line in (p.stderr + p.stdout).splitlines() if line.strip()]
            raise BenchError(f"{what} failed (status {p.returncode}): " + " | ".join(lines[-3:]))
        return elapsed, p.stdout

    def qd(self, scene, output, samples):
        elapsed, _ = self._call([self.qdrender, "--quiet", "--threads", str(self.threads), "--output", output, scene],
                                f"qdrender {scene}")
        return Run(output, elapsed, samples=samples)

    def cycles(self, scene, output, samples, time_limit=0.0, adaptive=False):
        args = [self.blender, "-b", "--factory-startup", "-noaudio", "--python-exit-code", "1", "-P", self.script,
                "--", scene, output, "--samples", str(samples), "--threads", str(self.threads)]
        if time_limit > 0:
            args += ["--time-limit", f"{time_limit:.3f}"]
        if adaptive:
            args.append("--adaptive")
        elapsed, out = self._call(args, f"Cycles {scene}")
        spec = read_image(output).spec()
        render = spec.get_string_attribute("cycles.ViewLayer.render_time")
        # The most samples Cycles reported reaching (a time limit stops sooner).
        reached = [int(m) for m in re.findall(r"\| Sample (\d+)/\d+", out)]
        return Run(output, elapsed, _seconds(render) if render else None, max(reached) if reached else samples)

    def qd_key(self):
        """What qdrender's images depend on besides the scene: its version and binaries."""
        h = hashlib.sha256(subprocess.run([self.qdrender, "--version"], capture_output=True, text=True).stdout.encode())
        lib = os.path.join(os.path.dirname(os.path.dirname(self.qdrender)), "lib")
        paths = [self.qdrender]
        if os.path.isdir(lib):
            paths += sorted(os.path.join(lib, f) for f in os.listdir(lib) if f.startswith("libqd") and ".so" in f)
        for path in paths:
            h.update(_file_digest(path).encode())
        return h.hexdigest()

    def cycles_key(self):
        """Blender's version and our conversion scripts."""
        out = subprocess.run([self.blender, "--version"], capture_output=True, text=True).stdout
        h = hashlib.sha256(out.splitlines()[0].encode() if out else b"")
        for f in ("blender_render.py", "scene_to_cycles.py"):
            h.update(_file_digest(os.path.join(HERE, f)).encode())
        return h.hexdigest()


def _file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# ---------------------------------------------------------------------------
# Scenes

def _absolute(path, folder):
    return path if os.path.isabs(path) else os.path.normpath(os.path.join(folder, path))


def prepare_scene(path, resolution, samples):
    """The scene of `path` with the comparison's options: `samples` per pixel
    (n x n), a box filter of one pixel, files named absolutely. Returns the
    scene document and the files it reads."""
    n = math.isqrt(samples)
    if n * n != samples or not 1 <= n <= 64:
        raise BenchError(f"{samples} samples per pixel: qdrender takes n x n with n from 1 to 64")
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    folder = os.path.dirname(os.path.abspath(path))
    files = []
    for o in doc.get("objects", []):
        for key in ("file", "rest"):
            if key in o:
                o[key] = _absolute(o[key], folder)
                files.append(o[key])
    for light in doc.get("lights", []):
        if "file" in light:
            light["file"] = _absolute(light["file"], folder)
            files.append(light["file"])
    if isinstance(doc.get("nodes"), str):
        doc["nodes"] = _absolute(doc["nodes"], folder)
        files.append(doc["nodes"])
    options = doc.setdefault("options", {})
    options.update({"resolution": list(resolution), "samples": n, "filter": "box", "filterWidth": 1})
    options.pop("output", None)
    options.pop("threads", None)
    return doc, files


class Workspace:
    def __init__(self, folder):
        self.folder = folder

    def scene(self, name, doc):
        path = os.path.join(self.folder, f"{name}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f, indent=1)
        return path

    def image(self, name):
        return os.path.join(self.folder, f"{name}.exr")


class ReferenceCache:
    """Converged images keyed by the scene's content and the renderer's."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def path(self, scene, renderer, doc, files, renderer_key):
        h = hashlib.sha256(json.dumps(doc, sort_keys=True).encode())
        for f in files:
            h.update(_file_digest(f).encode())
        h.update(renderer_key.encode())
        return os.path.join(self.folder, f"{scene}.{renderer}.{h.hexdigest()[:20]}.exr")

    def get(self, path, render):
        """The cached image at `path`, else render(partial) renamed there;
        other keys of the same scene and renderer are removed."""
        cached = os.path.isfile(path)
        if not cached:
            partial = path[:-4] + f".partial-{os.getpid()}.exr"
            try:
                render(partial)
                os.replace(partial, path)
            finally:
                if os.path.exists(partial):
                    os.remove(partial)
            prefix = os.path.basename(path).rsplit(".", 2)[0] + "."
            for f in os.listdir(self.folder):
                if f.startswith(prefix) and f.endswith(".exr") and f != os.path.basename(path) and ".partial-" not in f:
                    os.remove(os.path.join(self.folder, f))
        return Run(path, None), cached


# ---------------------------------------------------------------------------
# The comparison

def _sci(x):
    return f"{x:.3g}" if x is not None else "-"


def _secs(x):
    return f"{x:.2f}" if x is not None else "-"


def fastest(best, run):
    """`best` with the shorter of each time (runs of one render at fixed
    samples give the same image every time)."""
    if best is None:
        return run
    best.process = min(best.process, run.process)
    if run.render is not None:
        best.render = run.render if best.render is None else min(best.render, run.render)
    return best


def compare_scene(entry, config, renderers, work, cache, qd_key, cycles_key, repeat):
    name = entry["name"]
    path = os.path.join(HERE, entry["file"])
    res = entry["resolution"]
    ref_spp = config["referenceSamples"]
    # The references: twice the resolution at a quarter of the samples,
    # halved. The same pixels from the same number of samples, but drawn
    # with other pixels' random numbers than the runs compared with them
    # use (at the same resolution both renderers would draw their first
    # samples again, and the error would seem smaller than it is).
    doc, files = prepare_scene(path, [2 * res[0], 2 * res[1]], ref_spp // 4)
    ref_scene = work.scene(f"{name}-ref", doc)
    # Refused before anything renders when it does not convert.
    scene_to_cycles.load(ref_scene)

    def reference(render):
        def make(out):
            fine = out[:-4] + ".fine.exr"
            try:
                render(fine)
                halve(fine, out)
            finally:
                if os.path.exists(fine):
                    os.remove(fine)
        return make

    qd_ref, qd_cached = cache.get(cache.path(name, "qd", doc, files, qd_key),
                                  reference(lambda out: renderers.qd(ref_scene, out, ref_spp // 4)))
    cy_ref, cy_cached = cache.get(cache.path(name, "cycles", doc, files, cycles_key),
                                  reference(lambda out: renderers.cycles(ref_scene, out, ref_spp // 4)))
    rows = []
    qd_times, cycles_times = {}, {}
    for spp in config["equalSamples"]:
        d, _ = prepare_scene(path, res, spp)
        s = work.scene(f"{name}-{spp}", d)
        # Each renderer's fastest of `repeat` runs (the images are the same
        # each time), taken in turns so that both see the machine's load.
        q = c = None
        for _ in range(repeat):
            q = fastest(q, renderers.qd(s, work.image(f"{name}-{spp}-qd"), spp))
            c = fastest(c, renderers.cycles(s, work.image(f"{name}-{spp}-cycles"), spp))
        qd_times[spp] = q.process
        if c.render:
            cycles_times[spp] = c.render / spp
        rows.append((f"{spp} spp", q, c))
    # Both renderers' adaptive sampling at the same noise threshold (Cycles'
    # default) and at most the equal-time row's samples.
    spp = config["equalTime"]
    d, _ = prepare_scene(path, res, spp)
    d["options"]["adaptiveThreshold"] = config["adaptiveThreshold"]
    s = work.scene(f"{name}-adaptive", d)
    q = c = None
    for _ in range(repeat):
        q = fastest(q, renderers.qd(s, work.image(f"{name}-adaptive-qd"), spp))
        c = fastest(c, renderers.cycles(s, work.image(f"{name}-adaptive-cycles"), spp, adaptive=True))
    rows.append((f"{spp} adapt", q, c))
    budget = qd_times.get(spp)
    if budget is None:
        d, _ = prepare_scene(path, res, spp)
        s = work.scene(f"{name}-{spp}", d)
        budget = renderers.qd(s, work.image(f"{name}-{spp}-qd"), spp).process
    d, _ = prepare_scene(path, res, spp)
    s = work.scene(f"{name}-time", d)
    q = Run(work.image(f"{name}-{spp}-qd"), budget, samples=spp)
    # Cycles in qdrender's time: as many samples as its time per sample at
    # equal samples fits in (a time limit would render in smaller steps, at
    # a cost per sample of its own), and with its adaptive sampling (default
    # noise threshold), which only a time limit bounds.
    per_sample = cycles_times.get(spp)
    fitted = max(1, min(4096, round(budget / per_sample))) if per_sample else spp
    c = None
    for _ in range(repeat):
        c = fastest(c, renderers.cycles(s, work.image(f"{name}-fitted-cycles"), fitted))
    rows.append(("time fixed", q, c))
    c = renderers.cycles(s, work.image(f"{name}-adapt-cycles"), 4096, time_limit=budget, adaptive=True)
    rows.append(("time adapt", q, c))

    results = []
    for label, q, c in rows:
        mq, mc = mse(q.pixels(), qd_ref.pixels()), mse(c.pixels(), cy_ref.pixels())
        eff_q = 1.0 / (mq * q.process) if mq > 0 else math.inf
        eff_c = 1.0 / (mc * c.render) if mc > 0 and c.render else math.inf
        results.append({"run": label, "qdSamples": q.samples,
                        "cyclesSamples": c.samples, "qdProcess": q.process, "cyclesRender": c.render,
                        "cyclesProcess": c.process, "qdMSE": mq, "cyclesMSE": mc,
                        "varianceRatio": mq / mc if mc > 0 else math.inf,
                        "efficiencyRatio": eff_q / eff_c if eff_c > 0 else math.inf})
    regions = []
    for region, box in list(entry["regions"].items()) + [("image", None)]:
        a, b = mean(qd_ref.pixels(), box), mean(cy_ref.pixels(), box)
        regions.append({"region": region, "box": box, "qd": a, "cycles": b, "difference": (a - b) / b if b else math.inf})
    return {"scene": name, "resolution": res, "diffuseDepth": doc["options"].get("diffuseDepth", 1),
            "referenceSamples": ref_spp, "referencesCached": qd_cached and cy_cached, "runs": results,
            "regions": regions}


def furnace(config, renderers, work):
    f = config["furnace"]
    path = os.path.join(HERE, f["file"])
    lines = []
    for depth in f["depths"]:
        doc, _ = prepare_scene(path, f["resolution"], f["samples"])
        doc["options"]["diffuseDepth"] = depth
        s = work.scene(f"furnace-{depth}", doc)
        scene_to_cycles.load(s)
        q = renderers.qd(s, work.image(f"furnace-{depth}-qd"), f["samples"])
        c = renderers.cycles(s, work.image(f"furnace-{depth}-cycles"), f["samples"])
        for renderer, run in (("qd", q), ("cycles", c)):
            value = mean(run.pixels(), f["region"])
            lines.append({"renderer": renderer, "depth": depth, "value": value, "expected": f["expected"],
                          "difference": value / f["expected"] - 1.0})
    return lines


def print_report(scenes, furnace_lines, tolerance, threads):
    print()
    print(f"qdrender beside Cycles ({threads} threads each; MSE against each renderer's own reference; "
          "efficiency 1 / (MSE x time), qd over Cycles,")
    print(" with qdrender's whole process against Cycles' render time alone; time fixed: Cycles at the samples its")
    print(" time per sample fits into qdrender's process time; time adapt: Cycles' adaptive sampling with that time")
    print(" as its time limit; 64 adapt: both renderers' adaptive sampling at noise threshold 0.01, at most 64 spp)")
    print(f"{'scene':<8} {'run':<11} {'spp qd':>6} {'spp cy':>6} {'qd proc s':>9} {'cy rend s':>9} {'cy proc s':>9} "
          f"{'MSE qd':>9} {'MSE cy':>9} {'var qd/cy':>9} {'eff qd/cy':>9}")
    for sc in scenes:
        for r in sc["runs"]:
            spp_q = r["qdSamples"]
            timed = r["run"].startswith("time")
            spp_c = f"{r['cyclesSamples']}{'a' if r['run'] == 'time adapt' else ''}"
            var = "-" if timed else f"{r['varianceRatio']:.2f}x"
            print(f"{sc['scene']:<8} {r['run']:<11} {spp_q:>6} {spp_c:>6} {_secs(r['qdProcess']):>9} "
                  f"{_secs(r['cyclesRender']):>9} {_secs(r['cyclesProcess']):>9} {_sci(r['qdMSE']):>9} "
                  f"{_sci(r['cyclesMSE']):>9} {var:>9} {r['efficiencyRatio']:>8.2f}x")
    print("(spp cy with 'a': the most samples a pixel reached under the time limit)")
    print()
    print(f"Converged means (R, G, B averaged) of each renderer's reference, tolerance {tolerance:.1%}")
    print(f"{'scene':<8} {'region':<8} {'box x0 y0 x1 y1':<20} {'qd':>9} {'cycles':>9} {'qd/cy-1':>8}")
    failed = []
    for sc in scenes:
        for g in sc["regions"]:
            box = " ".join(str(v) for v in g["box"]) if g["box"] else "whole"
            ok = abs(g["difference"]) <= tolerance
            if not ok:
                failed.append(f"{sc['scene']}/{g['region']}")
            print(f"{sc['scene']:<8} {g['region']:<8} {box:<20} {g['qd']:9.5f} {g['cycles']:9.5f} "
                  f"{g['difference']:+8.2%}  {'ok' if ok else 'DIFFERENT'}")
        cached = "cached" if sc["referencesCached"] else "rendered now"
        print(f"{'':<8} ({sc['resolution'][0]}x{sc['resolution'][1]}, diffuseDepth {sc['diffuseDepth']}, "
              f"references {sc['referenceSamples']} spp: a quarter at twice the resolution, halved; {cached})")
    if furnace_lines:
        print()
        print("White furnace: a white Lambert sphere in a uniform environment (mean over the sphere / environment)")
        for f in furnace_lines:
            ok = abs(f["difference"]) <= 0.01
            if not ok:
                failed.append(f"furnace/{f['renderer']}/depth {f['depth']}")
            print(f"  {f['renderer']:<7} diffuseDepth {f['depth']}: {f['value']:.5f} of {f['expected']:.5f} "
                  f"({f['difference']:+.2%})  {'ok' if ok else 'OFF'}")
    print()
    if failed:
        print("Cycles comparison: the renderers disagree on " + ", ".join(failed))
    else:
        print("Cycles comparison: every converged region and the furnace agree within tolerance")
    return not failed


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("build")
    p.add_argument("--filter", default="")
    p.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    p.add_argument("--json", default="")
    p.add_argument("--repeat", type=int, default=3, help="runs per equal-sample render, the fastest counts")
    p.add_argument("--config", default=os.path.join(HERE, "scenes.json"))
    a = p.parse_args(argv)
    blender = os.environ.get("QD_BLENDER") or shutil.which("blender")
    if not blender:
        print("Cycles comparison: skipped (no blender on PATH; scripts/install-bench-deps.sh installs Debian's)")
        return 0
    with open(a.config, encoding="utf-8") as f:
        config = json.load(f)
    # As Google Benchmark's filter: a regular expression, or '-' and one to exclude.
    exclude = a.filter.startswith("-")
    pattern = re.compile(a.filter[1:] if exclude else a.filter) if a.filter else None

    def wanted(name):
        return pattern is None or bool(pattern.search(f"Cycles/{name}")) != exclude

    renderers = Renderers(a.build, a.threads, blender)
    cache = ReferenceCache(os.path.join(a.build, "cycles-references"))
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="qd-cycles-") as tmp:
        work = Workspace(tmp)
        qd_key, cycles_key = renderers.qd_key(), renderers.cycles_key()
        scenes = [compare_scene(e, config, renderers, work, cache, qd_key, cycles_key, a.repeat)
                  for e in config["scenes"] if wanted(e["name"])]
        furnace_lines = furnace(config, renderers, work) if wanted("furnace") else []
    if not scenes and not furnace_lines:
        return 0
    ok = print_report(scenes, furnace_lines, config["tolerance"], a.threads)
    print(f"(the comparison took {time.monotonic() - start:.0f} s)")
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump({"threads": a.threads, "scenes": scenes, "furnace": furnace_lines}, f, indent=1)
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (BenchError, scene_to_cycles.SceneError) as e:
        print(f"compare.py: {e}", file=sys.stderr)
        sys.exit(2)
