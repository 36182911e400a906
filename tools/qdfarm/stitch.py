"""The stitch: checks that part files make one frame (they cover it exactly
once, agree in everything but their data window and write time, name one
kernel set and read whole), then copies their pixels into it with
oiiotool, never through arithmetic, so that the frame is bit-identical to
a one-machine render. The frame appears complete or not at all."""

import os

from . import images
from .common import Error, find_qdrender, run, say
from .kernels import ATTRIBUTE, checked, environment


class Refused(Error):
    """A refusal that names the parts a new render of their tiles would
    put right (unreadable, or of another kernel set than the pin)."""

    def __init__(self, message, bad):
        super().__init__(message)
        self.bad = bad


def refusing(message, more=0):
    return message + (f" (and {more} more part(s))" if more else "") + "; refusing to stitch"


def fmt_box(b):
    return f"x {b[0]}..{b[2]}, y {b[1]}..{b[3]}"


def short(v):
    if v is None:
        return "absent"
    v = str(v)
    return v if len(v) <= 40 else v[:37] + "..."


def read_parts(paths):
    missing = [p for p in paths if not os.path.isfile(p)]
    if missing:
        what = "part file is missing" if not os.path.exists(missing[0]) else "part is not a regular file"
        raise Error(refusing(f"{missing[0]}: {what}", len(missing) - 1))
    parts, unreadable = [], []
    for p in paths:
        try:
            parts.append(images.read_part(p))
        except images.Unreadable as e:
            unreadable.append((p, str(e)))
    if unreadable:
        raise Refused(refusing(unreadable[0][1], len(unreadable) - 1), [p for p, _ in unreadable])
    return parts


def check_kernel_sets(parts, pin, pin_from):
    """Every part names the same kernel set, and the pin when there is one."""
    if pin:
        bad = [p for p in parts if p.kernel_set != pin]
        if bad:
            raise Refused(refusing(f"{bad[0].path}: rendered with kernel set {short(bad[0].kernel_set)}, "
                                   f"not {pin} ({pin_from})", len(bad) - 1), [p.path for p in bad])
        return
    for p in parts:
        if p.kernel_set is None:
            raise Error(refusing(f"{p.path}: names no kernel set ({ATTRIBUTE}), so it cannot be told "
                                 "to agree with the other parts"))
    first = parts[0]
    for p in parts[1:]:
        if p.kernel_set != first.kernel_set:
            raise Error(refusing(f"{p.path}: rendered with kernel set {short(p.kernel_set)}, {first.path} with "
                                 f"{short(first.kernel_set)}: the tiles of one frame need one set "
                                 "(qdfarm submit pins one)"))


def check_frame(parts):
    """The parts agree in frame, channels, pixel formats and metadata, and
    cover the frame exactly once."""
    first = parts[0]
    for p in parts[1:]:
        if p.full != first.full:
            raise Error(refusing(f"{p.path}: its frame {fmt_box(p.full)} differs from {first.path}'s "
                                 f"{fmt_box(first.full)}"))
        for what, a, b in (("channel list", p.channels, first.channels),
                           ("channel formats", p.formats, first.formats)):
            if a != b:
                raise Error(refusing(f"{p.path}: {what} differs from {first.path}'s "
                                     f"({short(', '.join(a))} vs {short(', '.join(b))})"))
        for key in sorted(set(p.meta) | set(first.meta)):
            if p.meta.get(key) != first.meta.get(key):
                raise Error(refusing(f"{p.path}: {key} differs from {first.path}'s "
                                     f"({short(p.meta.get(key))} vs {short(first.meta.get(key))})"))
    fx0, fy0, fx1, fy1 = first.full
    for p in parts:
        x0, y0, x1, y1 = p.window
        if x0 < fx0 or y0 < fy0 or x1 > fx1 or y1 > fy1:
            raise Error(refusing(f"{p.path}: data window {fmt_box(p.window)} lies outside the frame "
                                 f"{fmt_box(first.full)}"))
    for i, a in enumerate(parts):
        for b in parts[i + 1:]:
            ox0, oy0 = max(a.window[0], b.window[0]), max(a.window[1], b.window[1])
            ox1, oy1 = min(a.window[2], b.window[2]), min(a.window[3], b.window[3])
            if ox0 < ox1 and oy0 < oy1:
                raise Error(refusing(f"{a.path} and {b.path} overlap in {fmt_box((ox0, oy0, ox1, oy1))}"))
    covered = sum((x1 - x0) * (y1 - y0) for x0, y0, x1, y1 in (p.window for p in parts))
    total = (fx1 - fx0) * (fy1 - fy0)
    if covered != total:
        raise Error(refusing(f"the parts cover {covered} of the {total} pixels of the {fx1 - fx0}x{fy1 - fy0} "
                             "frame (a part is missing)"))


def check_pixels(parts):
    bad = [(p.path, e) for p, e in ((p, images.pixels_error(p)) for p in parts) if e]
    if bad:
        raise Refused(refusing(f"{bad[0][0]}: its pixels do not read ({bad[0][1]})", len(bad) - 1),
                      [p for p, _ in bad])


def check_output(output, encode):
    folder = os.path.dirname(output)
    if not os.path.isdir(folder):
        raise Error(f"{output}: cannot write: no folder {folder}")
    if os.path.lexists(output) and (os.path.islink(output) or not os.path.isfile(output)):
        raise Error(f"{output}: exists and is not a regular file")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise Error(f"{output}: cannot write: the folder is not writable")
    if os.path.splitext(output)[1].lower() != ".exr" and encode is None:
        raise Error(f"{output}: a frame other than EXR is encoded as its scene says: give --scene SCENE.json")


def stitch(paths, output, encode=None, pin=None, pin_from="the job's pin"):
    """Checks the parts and stitches them into `output` (by extension); the
    files written. A frame of another format than EXR is written by
    `encode` = (qdrender, plugin folders, scene): `qdrender --from-image`
    writes the stitched frame as a render of the scene is written
    (display, view, bit depth, one file per output channel)."""
    paths = [os.path.abspath(p) for p in paths]
    output = os.path.abspath(output)
    check_output(output, encode)
    parts = read_parts(paths)
    check_kernel_sets(parts, pin, pin_from)
    check_frame(parts)
    check_pixels(parts)

    base = ["oiiotool", "--nosoftwareattrib", "--wildcardoff", "--evaloff"]
    # The first part padded to the whole frame, every other part pasted
    # at its own data window: a copy of each pixel, never arithmetic.
    cmd = base + ["-i", paths[0], "--croptofull"]
    for p in paths[1:]:
        cmd += ["-i", p, "--swap", "--paste", "auto"]
    folder = os.path.dirname(output)
    # oiiotool writes through a temporary name of its own made from the
    # output path, where a '%' would be taken for a pattern; so it writes a
    # plain name in the frame's folder, which is then renamed.
    whole = f".qdfarm-{os.getpid()}-frame.exr"
    try:
        run(cmd + ["-o", whole], f"{output}: cannot stitch", cwd=folder)
        if os.path.splitext(output)[1].lower() == ".exr":
            os.replace(os.path.join(folder, whole), output)
            return [output]
        # Other formats: written by qdrender from the stitched frame, as a
        # render of the scene is (it writes through temporaries of its own).
        # It traces nothing, so any kernel set does.
        qdrender, plugins, scene = encode
        argv = [qdrender, "--quiet"]
        for p in plugins:
            argv += ["--plugins", p]
        out = run(argv + ["--from-image", os.path.join(folder, whole), "--output", output, scene],
                  f"{output}: cannot write", env=environment("native"))
        return [line for line in out.splitlines() if line]
    finally:
        try:
            os.remove(os.path.join(folder, whole))
        except OSError:
            pass


def command(args):
    """qdfarm stitch: the check and stitch by hand; the parts are kept."""
    if not args.parts:
        raise Error("stitch: no part files given")
    pin = checked(args.kernel_set, "--kernel-set") if args.kernel_set else None
    encode = None
    if args.scene:
        encode = (find_qdrender(args.qdrender), [os.path.abspath(p) for p in args.plugins],
                  os.path.abspath(args.scene))
    for out in stitch(args.parts, args.output, encode, pin, "--kernel-set"):
        say(out)
    return 0
