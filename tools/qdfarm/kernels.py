"""Kernel sets: which of the ray tracer's instruction-set kernels the tiles
of a job trace with. Kernels of different sets give different hits, so
every tile of a frame must use the same one: submit pins one set for the
whole job, the tasks get it through QD_KERNEL_SET, and the stitch refuses
parts that name another (qdrender writes the set into every image as
qd:kernelSet)."""

import os

from .common import Error

# Oldest first; a processor that runs a set runs every older one.
SETS = ("sse4.2", "avx", "avx2", "avx512")
# The pin when a node's features name no set: what nearly every render
# node of the last decade runs.
FALLBACK = "avx2"
ATTRIBUTE = "qd:kernelSet"
VARIABLE = "QD_KERNEL_SET"


def choices():
    return ", ".join(SETS[:-1]) + " or " + SETS[-1]


def checked(name, where):
    """`name` if it is a set a farm can pin, else an Error naming `where`."""
    if name in SETS:
        return name
    if name == "native":
        raise Error(f"{where} native: each machine would pick its own; a farm pins one set for every tile: "
                    f"expects {choices()}")
    raise Error(f"{where} {name}: unknown kernel set: expects {choices()}")


def newest_named(features):
    """The newest set a node's features name (case aside), or None."""
    named = [s for s in SETS if s in {f.strip().lower() for f in features}]
    return named[-1] if named else None


def older(a, b):
    return a if SETS.index(a) <= SETS.index(b) else b


def choose(partition, nodes):
    """(set, why): the newest set every node of the partition runs, a node
    whose features name no set taken to run FALLBACK. `nodes` is a list
    of (node name, features)."""
    pin = None
    unnamed = []
    for node, features in nodes:
        newest = newest_named(features)
        if newest is None:
            unnamed.append(node)
            newest = FALLBACK
        pin = newest if pin is None else older(pin, newest)
    if not nodes or len(unnamed) == len(nodes):
        return FALLBACK, f"no node of partition {partition} names a kernel set in its features"
    why = f"the newest every node of partition {partition} runs, by their features"
    if unnamed:
        why += (f"; {len(unnamed)} node(s) name no set (e.g. {unnamed[0]}) and are taken to run {FALLBACK}")
    return pin, why


def check_runs(pin, partition, nodes):
    """Refuses a pin that a node of the partition cannot run by its features."""
    for node, features in nodes:
        newest = newest_named(features)
        if newest is not None and older(pin, newest) != pin:
            raise Error(f"--kernel-set {pin}: node {node} of partition {partition} runs at most {newest} "
                        f"(its features: {','.join(features)})")


def environment(pin):
    """The environment of a qdrender that traces with `pin`."""
    return dict(os.environ, **{VARIABLE: pin})
