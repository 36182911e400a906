"""The installed tree, run from where a user has it: `cmake --install` into a
temporary prefix, the tree moved to another folder, and the Debian package
(CPack) unpacked with dpkg-deb. Each is run with the source and build trees
out of sight (a private mount namespace lays an empty file system over them,
where that can be had: as root) and checked the same way: no path of this
machine in any file, one version everywhere, the gallery render, qdinfo,
a qdshade network, qdstudio's page, qdfarm, and the plug-in template built
against it and loaded by every tool. The package's Depends must cover every
Debian package that ldd of its binaries resolves to.

    QD_SOURCE_DIR=... QD_BUILD_DIR=... QD_CMAKE=... QD_CPACK=... QD_VERSION=... \\
    QD_SOVERSION=... python3 test_install.py [MovedInstall | DebianPackage]
"""

import concurrent.futures
import functools
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

SOURCE = os.path.realpath(os.environ["QD_SOURCE_DIR"])
BUILD = os.path.realpath(os.environ["QD_BUILD_DIR"])
CMAKE = os.environ["QD_CMAKE"]
CPACK = os.environ["QD_CPACK"]
VERSION = os.environ["QD_VERSION"]
SOVERSION = os.environ["QD_SOVERSION"]

TOOLS = ("qdinfo", "qdshade", "qdrender", "qddocs", "qdstudio")
NETWORK = "examples/switch-color.json"
POINTS = "".join(json.dumps({"u": u, "v": v}) + "\n" for u, v in ((0.05, 0.5), (0.55, 0.2), (0.95, 0.9)))
TEMPLATE_TYPE = "myChecker"

# The folders to hide: the source and build trees (one inside the other
# hides with it).
HIDDEN = sorted({d for d in (SOURCE, BUILD)
                 if not any(d != o and d.startswith(o + os.sep) for o in (SOURCE, BUILD))})
HIDE = ('n=$1; shift; while [ "$n" -gt 0 ]; do mount -t tmpfs -o size=64k,ro qd-hidden "$1" || exit 99; '
        'shift; n=$((n - 1)); done; exec "$@"')


def hidden(argv):
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", HIDE, "sh", str(len(HIDDEN)),
            *HIDDEN, *argv]


@functools.lru_cache(maxsize=None)
def can_hide():
    try:
        p = subprocess.run(hidden(["sh", "-c", 'test ! -e "$0"', os.path.join(SOURCE, "CMakeLists.txt")]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        return False
    if p.returncode != 0:
        print("note: the source and build trees stay visible (a mount namespace needs root)", file=sys.stderr)
    return p.returncode == 0


def clean_env(**extra):
    """The environment without anything that points a tool somewhere."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "QD_PLUGIN_PATH", "QD_DATA_DIR", "OCIO",
                        "CMAKE_PREFIX_PATH", "PKG_CONFIG_PATH")}
    env.update(extra)
    return env


def run(argv, cwd, env=None, stdin="", hide=True, timeout=300):
    if hide and can_hide():
        argv = hidden(argv)
    return subprocess.run(argv, cwd=cwd, env=env or clean_env(), input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout)


def check(argv, cwd, **kw):
    p = run(argv, cwd, **kw)
    if p.returncode != 0:
        raise AssertionError(f"{' '.join(argv)}: exit {p.returncode}\n{p.stdout[-3000:]}{p.stderr[-3000:]}")
    return p.stdout


# What the build tree's own tools give, to compare the installed trees' with.
@functools.lru_cache(maxsize=None)
def build_reference(what):
    with tempfile.TemporaryDirectory(prefix="qd-install-ref-") as d:
        tool = lambda name: os.path.join(BUILD, "bin", name)
        if what == "gallery":
            check([tool("qdrender"), "--quiet", "--threads", "4"], d, hide=False)
            with open(os.path.join(d, "qd-gallery.png"), "rb") as f:
                return f.read()
        if what == "types":
            return node_types(check([tool("qdinfo"), "--json"], d, hide=False))
        if what == "network":
            return check([tool("qdshade"), os.path.join(SOURCE, NETWORK)], d, stdin=POINTS, hide=False)
    raise KeyError(what)


def node_types(info_json):
    """qdinfo --json's node types by name, each without the file it came from."""
    types = {}
    for node in json.loads(info_json)["nodes"]:
        node = dict(node)
        node.pop("file", None)
        types[node["name"]] = node
    return types


class Studio:
    """qdstudio started on a free port; stopped at the end of the with block."""

    def __init__(self, argv, cwd, env=None):
        if can_hide():
            argv = hidden(argv)
        self.p = subprocess.Popen(argv, cwd=cwd, env=env or clean_env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)

    def __enter__(self):
        line = self.p.stdout.readline()
        m = re.search(r"on (http://\S+/)$", line.strip())
        if not m:
            self.p.kill()
            raise AssertionError(f"qdstudio printed {line!r}: {self.p.stderr.read()}")
        self.url = m.group(1)
        return self

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=60) as r:
            return r.status, r.read().decode()

    def __exit__(self, *exc):
        self.p.terminate()
        self.p.wait(timeout=60)
        self.p.stdout.close()
        self.p.stderr.close()


class TreeChecks:
    """The checks of an installed tree at `root` (set by setUpClass), with a
    scratch folder of its own."""

    root = None
    scratch = None

    def tool(self, name):
        return os.path.join(self.root, "bin", name)

    def folder(self, name):
        path = os.path.join(self.scratch, name)
        os.makedirs(path)
        return path

    def test_no_path_of_the_build_machine_in_any_file(self):
        needles = {p.encode() for p in (SOURCE, BUILD, os.environ["QD_SOURCE_DIR"], os.environ["QD_BUILD_DIR"])}
        found = []
        files = 0
        for dirpath, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(dirpath, name)
                if os.path.islink(path):
                    data = os.readlink(path).encode()
                else:
                    files += 1
                    with open(path, "rb") as f:
                        data = f.read()
                found += [f"{os.path.relpath(path, self.root)}: {n.decode()}" for n in needles if n in data]
        self.assertGreater(files, 100)
        self.assertEqual(found, [])

    def test_one_version_everywhere(self):
        for name in TOOLS + ("qdfarm",):
            out = check([self.tool(name), "--version"], self.scratch)
            self.assertTrue(out.startswith(f"{name} {VERSION} "), f"{name} --version: {out!r}")
        libraries = sorted(f for f in os.listdir(os.path.join(self.root, "lib")) if re.fullmatch(r"libqd\w*\.so", f))
        self.assertIn("libqdhost.so", libraries)
        for lib in libraries:
            dynamic = check(["readelf", "-d", os.path.join(self.root, "lib", lib)], self.scratch)
            self.assertIn(f"Library soname: [{lib}.{SOVERSION}]", dynamic, lib)
            self.assertTrue(os.path.isfile(os.path.join(self.root, "lib", f"{lib}.{SOVERSION}")), lib)
        pc = check(["pkg-config", "--modversion", "qd"], self.scratch,
                   env=clean_env(PKG_CONFIG_PATH=os.path.join(self.root, "lib", "pkgconfig")))
        self.assertEqual(pc.strip(), VERSION)
        with open(os.path.join(self.root, "lib", "cmake", "qd", "qdConfigVersion.cmake")) as f:
            self.assertIn(f'set(PACKAGE_VERSION "{VERSION}")', f.read())
        with open(os.path.join(self.root, "include", "qd", "qd_version.h")) as f:
            self.assertIn(f'#define QD_VERSION "{VERSION}"', f.read())

    def test_each_installed_header_compiles_alone(self):
        include = os.path.join(self.root, "include", "qd")
        headers = sorted(os.path.relpath(p, include) for p in tree_files(include))
        self.assertIn("node.h", headers)
        self.assertIn(os.path.join("nodeapi", "api.h"), headers)
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            runs = list(pool.map(lambda h: run(["c++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                                                f"-I{include}", "-x", "c++", "-"], self.scratch,
                                               stdin=f'#include "{h}"\n'), headers))
        failed = {h: r.stderr for h, r in zip(headers, runs) if r.returncode != 0}
        self.assertEqual(failed, {})

    def test_gallery_render(self):
        d = self.folder("gallery")
        self.assertEqual(check([self.tool("qdrender"), "--quiet", "--threads", "4"], d), "qd-gallery.png\n")
        with open(os.path.join(d, "qd-gallery.png"), "rb") as f:
            same = f.read() == build_reference("gallery")
        self.assertTrue(same, "the tree's gallery differs from the build's")

    def test_qdinfo_lists_every_node_type(self):
        info = json.loads(check([self.tool("qdinfo"), "--json"], self.scratch))
        plugins = sorted(f for f in os.listdir(os.path.join(self.root, "lib", "qd", "plugins")))
        # Every plug-in provides a type (a library may hold several); the
        # rest come from the tree's MaterialX nodegraphs.
        files = {n["file"] for n in info["nodes"] if n.get("file")}
        from_files = sorted({os.path.basename(f) for f in files if f.endswith(".so")})
        self.assertEqual(from_files, plugins)
        self.assertEqual({f for f in files if not f.endswith(".so")},
                         {os.path.join(self.root, "share", "qd", "materialx", "stdlib_ng.mtlx")})
        for node in info["nodes"]:
            if node.get("file"):
                self.assertTrue(node["file"].startswith(self.root + os.sep), node["file"])
        self.assertEqual(node_types(json.dumps(info)), build_reference("types"))

    def test_qdshade_network(self):
        network = os.path.join(self.root, "share", "qd", NETWORK)
        self.assertEqual(check([self.tool("qdshade"), network], self.scratch, stdin=POINTS),
                         build_reference("network"))

    def test_qdstudio_serves_its_page(self):
        page = os.path.join(self.root, "share", "qd", "studio")
        for f in ("index.html", "studio.js", "studio.css", "lib/litegraph.core.js", "lib/litegraph.css"):
            self.assertTrue(os.path.isfile(os.path.join(page, f)), f)
        with Studio([self.tool("qdstudio"), "--port", "0", self.folder("studio")], self.scratch) as studio:
            status, body = studio.get("")
        self.assertEqual(status, 200)
        self.assertIn("studio.js", body)

    def test_qdfarm(self):
        out = check([self.tool("qdfarm"), "--help"], self.scratch)
        self.assertIn("submit", out)
        self.assertIn("stitch", out)
        # Run, it writes nothing into the tree (no __pycache__).
        self.assertEqual([d for d, _, _ in os.walk(self.root) if d.endswith("__pycache__")], [])

    def test_plugin_template(self):
        template = os.path.join(self.scratch, "template")
        shutil.copytree(os.path.join(self.root, "share", "qd", "examples", "plugin-template"), template)
        build = os.path.join(template, "build")
        check([CMAKE, "-S", template, "-B", build, f"-DCMAKE_PREFIX_PATH={self.root}"], self.scratch)
        check([CMAKE, "--build", build], self.scratch)
        # Its own tests: the kernel, and its network through this tree's qdshade.
        tests = check(["ctest", "--test-dir", build, "--output-on-failure"], self.scratch)
        self.assertIn("100% tests passed, 0 tests failed out of 2", tests)
        plugins = os.path.join(build, "plugins")
        self.assert_template_loads(plugins, template)

        # Built without CMake, through the pkg-config file (its flags as a
        # shell reads them: the tree's path holds a space).
        by_hand = self.folder("pkg-config")
        flags = shlex.split(check(["pkg-config", "--cflags", "--libs", "qd"], self.scratch,
                                  env=clean_env(PKG_CONFIG_PATH=os.path.join(self.root, "lib", "pkgconfig"))))
        check(["c++", "-std=c++20", "-O2", "-shared", "-fPIC", "-fvisibility=hidden", "-Wl,--no-undefined",
               "-o", os.path.join(by_hand, TEMPLATE_TYPE + ".so"), os.path.join(template, "myChecker.cpp"),
               os.path.join(template, "checker.cpp"), f"-I{template}", *flags], self.scratch)
        self.assertIn(TEMPLATE_TYPE, node_types(check([self.tool("qdinfo"), "--plugins", by_hand, "--json"],
                                                      self.scratch)))

    def assert_template_loads(self, plugins, template):
        """The template's plug-in in `plugins` loads in qdinfo, qdshade,
        qdrender and qdstudio, through --plugins and QD_PLUGIN_PATH."""
        through_path = clean_env(QD_PLUGIN_PATH=plugins)
        info = node_types(check([self.tool("qdinfo"), "--plugins", plugins, "--json", TEMPLATE_TYPE], self.scratch))
        self.assertEqual(list(info), [TEMPLATE_TYPE])
        self.assertEqual([p["name"] for p in info[TEMPLATE_TYPE]["params"]], ["scale", "colorA", "colorB"])
        self.assertIn(TEMPLATE_TYPE, check([self.tool("qdinfo"), TEMPLATE_TYPE], self.scratch, env=through_path))

        tests = os.path.join(template, "tests")
        with open(os.path.join(tests, "points.jsonl")) as f:
            points = f.read()
        with open(os.path.join(tests, "expected.jsonl")) as f:
            expected = f.read()
        self.assertEqual(check([self.tool("qdshade"), os.path.join(tests, "checker.json")], self.scratch,
                               stdin=points, env=through_path), expected)

        image = os.path.join(self.folder("render"), "checker.exr")
        out = check([self.tool("qdrender"), "--quiet", "--plugins", plugins, "--output", image,
                     os.path.join(template, "scene.json")], self.scratch)
        self.assertEqual(out, image + "\n")
        self.assertGreater(os.path.getsize(image), 1000)

        with Studio([self.tool("qdstudio"), "--port", "0", self.folder("template-studio")], self.scratch,
                    env=through_path) as studio:
            status, body = studio.get("api/nodes")
        self.assertEqual(status, 200)
        self.assertIn(TEMPLATE_TYPE, [n["name"] for n in json.loads(body)["nodes"]])


class MovedInstall(TreeChecks, unittest.TestCase):
    """cmake --install into one folder, then the tree moved to another."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qd-install-")
        first = os.path.join(cls.tmp, "first")
        check([CMAKE, "--install", BUILD, "--prefix", first], cls.tmp, hide=False)
        cls.root = os.path.join(cls.tmp, "moved", "qd tree")  # a space, for the paths' sake
        os.makedirs(os.path.dirname(cls.root))
        os.rename(first, cls.root)
        cls.scratch = os.path.join(cls.tmp, "scratch")
        os.makedirs(cls.scratch)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)


class DebianPackage(TreeChecks, unittest.TestCase):
    """The package make package builds, unpacked with dpkg-deb -x."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="qd-package-")
        out = os.path.join(cls.tmp, "out")
        check([CPACK, "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")], cls.tmp,
              hide=False)
        cls.deb = os.path.join(out, f"qd_{VERSION}_amd64.deb")
        unpacked = os.path.join(cls.tmp, "unpacked")
        check(["dpkg-deb", "-x", cls.deb, unpacked], cls.tmp, hide=False)
        cls.root = os.path.join(unpacked, "usr")
        cls.scratch = os.path.join(cls.tmp, "scratch")
        os.makedirs(cls.scratch)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return check(["dpkg-deb", "-f", self.deb, name], self.tmp).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "qd")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), "amd64")
        depends = package_names(self.field("Depends"))
        for package in ("python3", "python3-openimageio", "openimageio-tools"):
            self.assertIn(package, depends)

    def test_depends_cover_every_library_the_binaries_load(self):
        elves = [p for p in tree_files(self.root) if is_elf(p)]
        self.assertGreater(len(elves), 20)
        outside = set()
        for elf in elves:
            ldd = check(["ldd", elf], self.scratch)
            for line in ldd.splitlines():
                self.assertNotIn("not found", line, f"{os.path.relpath(elf, self.root)}: {line.strip()}")
                m = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
                if m and not os.path.realpath(m.group(1)).startswith(self.root + os.sep):
                    outside.add(m.group(1))
        owners = owning_packages(sorted(outside))
        self.assertEqual(sorted(set(outside) - set(owners)), [], "libraries no Debian package owns")
        covered = dependency_closure(package_names(self.field("Depends")))
        missing = sorted({f"{owners[lib]} ({lib})" for lib in owners if owners[lib] not in covered})
        self.assertEqual(missing, [], "Debian packages the binaries need and Depends does not bring")


def tree_files(root):
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def package_names(depends):
    """The package names of a Depends field, every alternative of each entry."""
    names = set()
    for entry in depends.split(","):
        for alternative in entry.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def owning_packages(paths):
    """path -> the installed Debian package that holds it (dpkg -S), trying
    the /usr-merged twin and the resolved file when dpkg knows another name."""
    def forms(path):
        for p in (path, os.path.realpath(path)):
            yield p
            yield p[4:] if p.startswith("/usr/") else "/usr" + p
    candidates = {path: list(dict.fromkeys(forms(path))) for path in paths}
    everything = sorted({c for cs in candidates.values() for c in cs})
    p = subprocess.run(["dpkg", "-S", *everything], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    known = {}
    for line in p.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        owner, _, path = line.partition(": ")
        known[path] = owner.split(",")[0].split(":")[0].strip()
    owners = {}
    for path, cs in candidates.items():
        for c in cs:
            if c in known:
                owners[path] = known[c]
                break
    return owners


def dependency_closure(names):
    """`names` and every installed package they depend on, recursively."""
    seen = set()
    todo = list(names)
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        p = subprocess.run(["dpkg-query", "-W", "-f", "${Depends}, ${Pre-Depends}, ${Provides}", name],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if p.returncode == 0:
            todo += package_names(p.stdout) - seen
    return seen


if __name__ == "__main__":
    unittest.main(verbosity=2)
