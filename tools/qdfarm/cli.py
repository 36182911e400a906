"""qdfarm's command line: every command's options, declared once, and the
one way a command ends: exit status 0 when done; one line on stderr and
exit status 2 for whatever was refused or failed."""

import argparse
import sys

from . import resume, status, stitch, submit, tasks
from .common import Error, flush_stdout, say
from .kernels import choices
from .version import NODE_INTERFACE, VERSION

DESCRIPTION = """Renders qd scenes on a Slurm cluster, tile by tile, and stitches the tiles into
frames that are bit-identical to a one-machine qdrender."""
EPILOG = """Every task of a job traces with one kernel set (QD_KERNEL_SET): --kernel-set,
else the newest that every node of the partition names among its Slurm
features, else avx2. The stitch refuses parts of different kernel sets.

Exit status: 0 when done; 2, with one line on stderr, for bad input, a
refusal or a step that failed."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Error(f"{message} (see {self.prog} --help)")

    def print_help(self, file=None):
        say(self.format_help().rstrip("\n"))


def version_text():
    """As the C++ tools print theirs."""
    return f"qdfarm {VERSION} (node interface {NODE_INTERFACE})"


def add_render_options(p, required=False):
    """The qdrender a command runs, with its plug-in folders."""
    if required:
        p.add_argument("--qdrender", required=True)
    else:
        p.add_argument("--qdrender", metavar="PATH", help="qdrender to run (default: the one beside qdfarm)")
    p.add_argument("--plugins", metavar="DIR", action="append", default=[], help="plug-in folder for qdrender")


def add_kernel_set(p, text):
    p.add_argument("--kernel-set", metavar="SET", help=f"{choices()}: {text}")


def parser():
    top = Parser(prog="qdfarm", description=DESCRIPTION, epilog=EPILOG,
                 formatter_class=argparse.RawDescriptionHelpFormatter)
    top.add_argument("--version", action="store_true", help="the version of qdfarm and of the node interface")
    sub = top.add_subparsers(dest="command", metavar="COMMAND")

    s = sub.add_parser("submit", help="queue scenes as tiles and stitch jobs")
    s.add_argument("scenes", nargs="+", metavar="SCENE.json", help="one frame per scene file")
    s.add_argument("--tiles", required=True, metavar="N", help="horizontal bands per frame")
    s.add_argument("--partition", metavar="P", help="Slurm partition of every job (default: the cluster's)")
    s.add_argument("--time", metavar="T", help="time limit of every job (sbatch --time)")
    s.add_argument("--cpus-per-task", metavar="C",
                   help="CPUs of each tile task; qdrender renders with that many threads")
    s.add_argument("--output-dir", metavar="D", help="frames go here under their scenes' output names; "
                   "else where each scene's options.output names")
    add_kernel_set(s, "the kernel set of every tile (default: the newest every node of the partition "
                   "names among its features, else avx2)")
    add_render_options(s)
    s.set_defaults(run=submit.command)

    for name, fn, text in (("status", status.command, "tiles done, running, pending, failed; stitched or not"),
                           ("resume", resume.command,
                            "resubmit the missing tiles and the stitch of unfinished frames")):
        p = sub.add_parser(name, help=text)
        p.add_argument("target", nargs="?", metavar="JOBFILE|DIR",
                       help="a job file, or a folder of them (default: .)")
        p.set_defaults(run=fn)

    p = sub.add_parser("stitch", help="check and stitch part files into a frame (keeps the parts)")
    p.add_argument("--output", "-o", required=True, metavar="FRAME")
    p.add_argument("--scene", metavar="SCENE.json", help="the scene of the parts: needed for a frame other "
                   "than EXR, which qdrender writes as a render of the scene")
    add_kernel_set(p, "the kernel set every part must name (default: any, the same in every part)")
    add_render_options(p)
    p.add_argument("parts", nargs="*", metavar="PART.exr")
    p.set_defaults(run=stitch.command)

    # What the jobs run (not for users: no help).
    p = sub.add_parser("_tile")
    add_render_options(p, required=True)
    p.add_argument("--kernel-set")
    p.add_argument("--size", nargs=2, required=True)
    p.add_argument("--tiles", required=True)
    p.add_argument("--parts", required=True)
    p.add_argument("scene")
    p.set_defaults(run=tasks.tile)

    p = sub.add_parser("_stitch")
    add_render_options(p, required=True)
    p.add_argument("--kernel-set")
    p.add_argument("--scene", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--parts", required=True)
    p.add_argument("--tiles", required=True)
    p.set_defaults(run=tasks.stitch_job)
    return top


def one_line(message):
    """Control characters (a newline in a path) shown as \\xNN."""
    return "".join(c if c.isprintable() else f"\\x{ord(c):02x}" for c in message)


def fail(message, status=2):
    try:
        flush_stdout()
    except Error:
        pass
    print(f"qdfarm: {one_line(message)}", file=sys.stderr)
    return status


def main(argv):
    try:
        try:
            args = parser().parse_args(argv)
            if args.version:
                say(version_text())
                code = 0
            elif not getattr(args, "run", None):
                raise Error("no command given (submit, status, resume or stitch; see qdfarm --help)")
            else:
                code = args.run(args)
        except SystemExit as e:  # --help
            code = e.code if isinstance(e.code, int) else 0
        flush_stdout()
        return code
    except Error as e:
        return fail(str(e))
    except OSError as e:
        return fail(f"{e.filename}: {e.strerror}" if e.filename else (e.strerror or str(e)))
    except KeyboardInterrupt:
        return fail("interrupted", 130)
