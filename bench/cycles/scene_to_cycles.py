"""Reads a qd scene file into a plain description of the same scene for
Cycles: Blender's axes (z up), Blender's units of light, one diffuse colour
per material. Standard library only, so that the bench's driver checks a
scene (and refuses it with one clear message) before it starts Blender, and
Blender's own Python builds the scene from the same description.

Conventions carried over (what qdrender does, see render/lights.cpp,
render/camera.cpp, render/environment.cpp):
- Points are row vectors, p' = p M; a qd point (x, y, z) is Blender's
  (x, -z, y).
- A white Lambert surface facing a point light of intensity I at distance d
  shows I / d^2, so the light's radiant intensity is pi I; Cycles gives a
  point light of power P the intensity P / (4 pi): P = 4 pi^2 I.
- A distant light of intensity I gives the irradiance pi I; a sun's strength
  is its irradiance.
- Quad and disk lights have the radiance colour x intensity on their lit
  side (local -y); Cycles gives an area light of power P and area A the
  radiance P / (4 A): P = 4 A L.
- Lat-long maps: u = 0.5 + atan2(x, -z) / 2pi (the centre looks along -z),
  v = acos(y) / pi, turned by `rotate` degrees about y.
"""

import json
import math
import os

# Blender light power per unit of qd intensity (see above).
POINT_POWER_PER_INTENSITY = 4.0 * math.pi * math.pi
SUN_STRENGTH_PER_INTENSITY = math.pi
AREA_POWER_PER_RADIANCE_AREA = 4.0


class SceneError(Exception):
    """A scene the conversion cannot carry over; the message names the
    file and what is at fault."""


# ---------------------------------------------------------------------------
# Small linear algebra on lists (row-vector convention where qd's).

def _identity():
    return [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]


def _multiply(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def _transpose(m):
    return [[m[c][r] for c in range(4)] for r in range(4)]


def _point(p, m):
    """Row vector p (3) through qd matrix m: p M."""
    return [sum(p[k] * m[k][c] for k in range(3)) + m[3][c] for c in range(3)]


def _vector(v, m):
    return [sum(v[k] * m[k][c] for k in range(3)) for c in range(3)]


def _sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def _dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def _cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def _length(a):
    return math.sqrt(_dot(a, a))


def _normalize(a):
    n = _length(a)
    return [x / n for x in a]


def to_blender(v):
    """A qd point or direction in Blender's axes."""
    return [v[0], -v[2], v[1]]


# qd's axes to Blender's as a column-vector matrix, and back.
_AXES = [[1.0, 0.0, 0.0, 0.0], [0.0, 0.0, -1.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 0.0, 1.0]]
_AXES_INVERSE = _transpose(_AXES)


def blender_matrix(m):
    """qd's object matrix (row vectors) as Blender's matrix_world for a mesh
    whose vertices are in Blender's axes."""
    return _multiply(_multiply(_AXES, _transpose(m)), _AXES_INVERSE)


def _frame_matrix(x, y, z, origin):
    """Column-vector matrix with axes x, y, z and translation origin."""
    return [[x[0], y[0], z[0], origin[0]], [x[1], y[1], z[1], origin[1]],
            [x[2], y[2], z[2], origin[2]], [0.0, 0.0, 0.0, 1.0]]


def _any_perpendicular(z):
    a = [1.0, 0.0, 0.0] if abs(z[0]) < 0.9 else [0.0, 1.0, 0.0]
    x = _normalize(_cross(a, z))
    return x, _cross(z, x)


# ---------------------------------------------------------------------------
# Reading values as qdrender does.

class _Keys:
    def __init__(self, obj, where):
        if not isinstance(obj, dict):
            raise SceneError(f"{where}: expects an object")
        self.obj, self.where = obj, where

    def at(self, key):
        return f"{self.where}: key '{key}'"

    def has(self, key):
        return key in self.obj

    def number(self, key, default):
        v = self.obj.get(key, default)
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
            raise SceneError(f"{self.at(key)}: expects a number")
        return float(v)

    def integer(self, key, default):
        v = self.obj.get(key, default)
        if isinstance(v, bool) or not isinstance(v, int):
            raise SceneError(f"{self.at(key)}: expects an integer")
        return v

    def boolean(self, key, default):
        v = self.obj.get(key, default)
        if not isinstance(v, bool):
            raise SceneError(f"{self.at(key)}: expects true or false")
        return v

    def string(self, key, default):
        v = self.obj.get(key, default)
        if not isinstance(v, str):
            raise SceneError(f"{self.at(key)}: expects a string")
        return v

    def triple(self, key, default):
        v = self.obj.get(key, default)
        if (not isinstance(v, list) or len(v) != 3 or
                any(isinstance(x, bool) or not isinstance(x, (int, float)) for x in v)):
            raise SceneError(f"{self.at(key)}: expects [x, y, z]")
        return [float(x) for x in v]


def load_transform(j, where):
    """qd's transform: four rows of four numbers, or scale, rotate (degrees,
    x then y then z) and translate applied in that order."""
    if isinstance(j, list):
        if len(j) != 4 or any(not isinstance(r, list) or len(r) != 4 for r in j):
            raise SceneError(f"{where}: expects four rows of four numbers")
        m = [[float(x) for x in r] for r in j]
    elif isinstance(j, dict):
        k = _Keys(j, where)
        s = j.get("scale", 1.0)
        s = [float(s)] * 3 if isinstance(s, (int, float)) and not isinstance(s, bool) else k.triple("scale", [1, 1, 1])
        r = k.triple("rotate", [0, 0, 0])
        t = k.triple("translate", [0, 0, 0])
        m = _identity()
        for i in range(3):
            m[i][i] = s[i]
        for axis in range(3):
            a, b = (axis + 1) % 3, (axis + 2) % 3
            angle = math.radians(r[axis])
            rm = _identity()
            c, sn = math.cos(angle), math.sin(angle)
            rm[a][a], rm[a][b], rm[b][a], rm[b][b] = c, sn, -sn, c
            m = _multiply(m, rm)
        m[3][0], m[3][1], m[3][2] = t
    else:
        raise SceneError(f"{where}: expects four rows of four numbers or {{\"translate\", \"rotate\", \"scale\"}}")
    if any(not math.isfinite(x) for r in m for x in r):
        raise SceneError(f"{where}: not a finite matrix")
    if m[0][3] != 0 or m[1][3] != 0 or m[2][3] != 0 or m[3][3] != 1:
        raise SceneError(f"{where}: the last column must be (0, 0, 0, 1)")
    return m


# ---------------------------------------------------------------------------
# Shaders: the lit surface's Lambert colour, nothing else.

_LIT = "qdsLitSurface"


def _constant(node, where, param, default):
    params = node.get("params", {})
    v = params.get(param, default)
    if isinstance(v, dict):
        raise SceneError(f"{where}: parameter '{param}' is linked (to '{v.get('link')}'); "
                         "only a constant value converts to Cycles")
    return v


def diffuse_colour(node, where):
    """The Lambert albedo of a qdsLitSurface node that shades diffuse alone;
    SceneError naming the node and parameter for anything else."""
    if node.get("type") != _LIT:
        raise SceneError(f"{where}: type '{node.get('type')}' does not convert to Cycles "
                         f"(only {_LIT}'s Lambert diffuse does)")
    colour = _constant(node, where, "diffuseColor", [0.8, 0.8, 0.8])
    if isinstance(colour, (int, float)) and not isinstance(colour, bool):
        colour = [colour] * 3
    if not isinstance(colour, list) or len(colour) != 3:
        raise SceneError(f"{where}: parameter 'diffuseColor': expects [r, g, b]")
    weight = _constant(node, where, "diffuseWeight", 1.0)
    specular = _constant(node, where, "specularWeight", 0.2)
    if specular != 0:
        raise SceneError(f"{where}: parameter 'specularWeight' is {specular}"
                         f"{' (the default)' if 'specularWeight' not in node.get('params', {}) else ''}: "
                         "the Cycles scene is diffuse only; set it to 0")
    mode = _constant(node, where, "indirectMode", "traced")
    if mode not in ("traced", 0):
        raise SceneError(f"{where}: parameter 'indirectMode' is {json.dumps(mode)}: only traced indirect light converts")
    indirect = _constant(node, where, "indirectWeight", 1.0)
    if indirect != 1:
        raise SceneError(f"{where}: parameter 'indirectWeight' is {indirect}: only 1 (physical indirect light) converts")
    return [float(c) * float(weight) for c in colour]


_PBR = "open_pbr_surface"

# The inputs of open_pbr_surface that map onto Blender 3.4's Principled BSDF,
# with their defaults; every other input must keep its default.
_PBR_MAPPED = {"base_weight": 1.0, "base_color": [0.8, 0.8, 0.8], "base_metalness": 0.0,
               "specular_roughness": 0.3, "specular_ior": 1.5, "transmission_weight": 0.0,
               "emission_luminance": 0.0, "emission_color": [1.0, 1.0, 1.0]}
_PBR_FIXED = {"base_diffuse_roughness": 0.0, "specular_weight": 1.0, "specular_color": [1.0, 1.0, 1.0],
              "specular_roughness_anisotropy": 0.0, "transmission_color": [1.0, 1.0, 1.0],
              "transmission_depth": 0.0, "subsurface_weight": 0.0, "fuzz_weight": 0.0, "coat_weight": 0.0,
              "thin_film_weight": 0.0, "geometry_opacity": 1.0, "geometry_thin_walled": False}


def principled(node, where):
    """An open_pbr_surface as Principled BSDF settings: base colour (times
    base_weight), metalness, roughness (both square it into GGX alpha),
    specular_ior (the Principled BSDF's IOR, and its Specular as F0 / 0.08),
    transmission and emission (radiance luminance x colour, Blender's
    strength 1). SceneError naming the parameter for inputs it cannot carry."""
    params = node.get("params", {})
    for k in params:
        if k not in _PBR_MAPPED and k not in _PBR_FIXED:
            raise SceneError(f"{where}: parameter '{k}' does not convert to Cycles")
    for k, default in _PBR_FIXED.items():
        if k in params and _constant(node, where, k, default) != default:
            raise SceneError(f"{where}: parameter '{k}' is {json.dumps(params[k])}: only {json.dumps(default)} converts")
    v = {k: _constant(node, where, k, d) for k, d in _PBR_MAPPED.items()}
    ior = float(v["specular_ior"])
    return {"kind": "principled",
            "base_color": [float(c) * float(v["base_weight"]) for c in v["base_color"]],
            "metallic": float(v["base_metalness"]), "roughness": float(v["specular_roughness"]),
            "ior": ior, "specular": ((ior - 1) / (ior + 1)) ** 2 / 0.08,
            "transmission": float(v["transmission_weight"]),
            "emission": [float(c) * float(v["emission_luminance"]) for c in v["emission_color"]]}


def material(node, where):
    """What an object's shader becomes in Cycles: a Lambert colour (qdsLitSurface)
    or Principled BSDF settings (open_pbr_surface)."""
    if node.get("type") == _PBR:
        return principled(node, where)
    return {"kind": "diffuse", "colour": diffuse_colour(node, where)}


def _load_nodes(doc, file):
    nodes = doc.get("nodes", [])
    nodes_file = file
    if isinstance(nodes, str):
        nodes_file = nodes if os.path.isabs(nodes) else os.path.join(os.path.dirname(file), nodes)
        if not nodes_file.endswith(".json"):
            raise SceneError(f"{file}: key 'nodes': the network {nodes} is not JSON; convert it with qdinfo --convert")
        try:
            with open(nodes_file, encoding="utf-8") as f:
                nodes = json.load(f).get("nodes", [])
        except (OSError, ValueError) as e:
            raise SceneError(f"{file}: key 'nodes': cannot read {nodes_file}: {e}")
    if not isinstance(nodes, list):
        raise SceneError(f"{nodes_file}: key 'nodes': expects an array")
    return {n.get("name"): n for n in nodes if isinstance(n, dict)}, nodes_file


# ---------------------------------------------------------------------------
# Objects, lights, camera.

def _plane_geometry(size):
    h = size * 0.5
    verts = [[-h, 0, h], [h, 0, h], [h, 0, -h], [-h, 0, -h]]
    return [to_blender(v) for v in verts], [[0, 1, 2, 3]]


def _box_geometry(size):
    hx, hy, hz = (s * 0.5 for s in size)
    verts = [[x * hx, y * hy, z * hz] for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]
    # Index = 4 (x > 0) + 2 (y > 0) + (z > 0); faces wound outwards.
    faces = [[0, 1, 3, 2], [4, 6, 7, 5], [0, 4, 5, 1], [2, 3, 7, 6], [0, 2, 6, 4], [1, 5, 7, 3]]
    return [to_blender(v) for v in verts], faces


def _load_object(j, i, file, folder, nodes):
    where = f"{file}: objects[{i}]"
    if not isinstance(j, dict) or not isinstance(j.get("name"), str) or not j["name"]:
        raise SceneError(f"{where}: needs a \"name\" string")
    name = j["name"]
    where = f"{file}: object '{name}'"
    k = _Keys(j, where)
    kind = k.string("type", "")
    o = {"name": name, "kind": kind}
    if kind == "sphere":
        o["radius"] = k.number("radius", 1.0)
    elif kind == "plane":
        o["vertices"], o["faces"] = _plane_geometry(k.number("size", 10.0))
    elif kind == "box":
        o["vertices"], o["faces"] = _box_geometry(k.triple("size", [1, 1, 1]))
    elif kind == "mesh":
        f = k.string("file", "")
        o["file"] = f if os.path.isabs(f) else os.path.join(folder, f)
        if not os.path.isfile(o["file"]):
            raise SceneError(f"{k.at('file')}: cannot read the mesh file {o['file']}")
    else:
        raise SceneError(f"{k.at('type')}: expects \"sphere\", \"plane\", \"box\" or \"mesh\"")
    m = load_transform(j["transform"], k.at("transform")) if k.has("transform") else _identity()
    o["matrix"] = blender_matrix(m)
    if not k.has("shader"):
        raise SceneError(f"{where}: has no shader; the Cycles scene needs a {_LIT} on every object")
    shader = k.string("shader", "")
    if shader not in nodes:
        raise SceneError(f"{k.at('shader')}: unknown node '{shader}'")
    o["material"] = shader
    return o


def _load_light(j, i, file, folder):
    where = f"{file}: lights[{i}]"
    k = _Keys(j, where)
    kind = k.string("type", "")
    colour = k.triple("color", [1, 1, 1])
    intensity = k.number("intensity", 1.0)
    radiance = [c * intensity for c in colour]
    if kind == "point":
        p = to_blender(k.triple("position", [0, 0, 0]))
        return [{"kind": "POINT", "matrix": _frame_matrix([1, 0, 0], [0, 1, 0], [0, 0, 1], p),
                 "colour": radiance, "power": POINT_POWER_PER_INTENSITY}]
    if kind == "distant":
        d = k.triple("direction", [0, -1, 0])
        if not _length(d) > 0:
            raise SceneError(f"{k.at('direction')}: expects a non-zero vector")
        z = [-c for c in _normalize(to_blender(d))]  # a sun shines along its -z
        x, y = _any_perpendicular(z)
        return [{"kind": "SUN", "matrix": _frame_matrix(x, y, z, [0, 0, 0]),
                 "colour": radiance, "power": SUN_STRENGTH_PER_INTENSITY}]
    if kind in ("quad", "disk"):
        if kind == "quad":
            s = j.get("size", 1.0)
            su, sv = (s, s) if not isinstance(s, list) else (s + [1, 1])[:2]
            su, sv = float(su) * 0.5, float(sv) * 0.5
        else:
            su = sv = k.number("radius", 0.5)
        m = load_transform(j["transform"], k.at("transform")) if k.has("transform") else _identity()
        centre = to_blender(_point([0, 0, 0], m))
        u = to_blender(_vector([su, 0, 0], m))
        v = to_blender(_vector([0, 0, sv], m))
        lu, lv = _length(u), _length(v)
        if not (lu > 0 and lv > 0) or abs(_dot(u, v)) > 1e-6 * lu * lv:
            raise SceneError(f"{k.at('transform')}: shears the light; Cycles' area lights are rectangles and ellipses")
        n = _normalize(_cross(u, v))  # the direction the lit side faces
        area = 4.0 * lu * lv if kind == "quad" else math.pi * lu * lv
        x = [c / lu for c in u]
        lights = []
        for side in ([n, [-c for c in n]] if k.boolean("twoSided", False) else [n]):
            z = [-c for c in side]  # an area light shines along its -z
            lights.append({"kind": "AREA", "shape": "RECTANGLE" if kind == "quad" else "ELLIPSE",
                           "size": [2 * lu, 2 * lv], "matrix": _frame_matrix(x, _cross(z, x), z, centre),
                           "colour": radiance, "power": AREA_POWER_PER_RADIANCE_AREA * area,
                           "visibleToCamera": k.boolean("visibleToCamera", True)})
        return lights
    if kind == "environment":
        env = {"visibleToCamera": k.boolean("visibleToCamera", True),
               "rotate": k.number("rotate", 0.0), "intensity": intensity}
        if k.has("file"):
            f = k.string("file", "")
            env["file"] = f if os.path.isabs(f) else os.path.join(folder, f)
            if not os.path.isfile(env["file"]):
                raise SceneError(f"{k.at('file')}: cannot read the image {env['file']}")
        else:
            env["colour"] = radiance
        return [{"kind": "ENVIRONMENT", **env}]
    raise SceneError(f"{k.at('type')}: expects \"point\", \"distant\", \"quad\", \"disk\" or \"environment\"")


def environment_rotation(rotate_degrees):
    """The angle about Blender's z by which a Mapping node turns the world
    direction so that Blender's equirectangular lookup (centre along +x)
    reads the map as qd does (centre along qd's -z, Blender's +y) after
    `rotate` degrees about qd's y."""
    return -math.radians(90.0 + rotate_degrees)


def _load_camera(j, where):
    k = _Keys(j, where)
    pos = k.triple("position", [0, 0, 5])
    look = k.triple("lookAt", [0, 0, 0])
    up = k.triple("up", [0, 1, 0])
    view = _sub(look, pos)
    if not _length(view) > 0:
        raise SceneError(f"{where}: position and lookAt are the same point")
    f = _normalize(to_blender(view))
    r = _normalize(_cross(f, to_blender(up)))
    u = _cross(r, f)
    projection = k.string("projection", "perspective")
    if projection not in ("perspective", "orthographic"):
        raise SceneError(f"{k.at('projection')}: expects \"perspective\" or \"orthographic\"")
    focus = k.number("focusDistance", 0.0)
    return {"type": "PERSP" if projection == "perspective" else "ORTHO",
            "matrix": _frame_matrix(r, u, [-c for c in f], to_blender(pos)),
            "fovY": math.radians(k.number("fov", 40.0)), "orthoWidth": k.number("orthoWidth", 4.0),
            "aperture": k.number("aperture", 0.0), "focusDistance": focus if focus > 0 else _length(view)}


def load(path):
    """The description of the scene in `path` (a dict of plain values)."""
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except OSError as e:
        raise SceneError(f"{path}: cannot read: {e.strerror}")
    except ValueError as e:
        raise SceneError(f"{path}: not JSON: {e}")
    if not isinstance(doc, dict):
        raise SceneError(f"{path}: expects an object")
    folder = os.path.dirname(os.path.abspath(path))
    opts = _Keys(doc.get("options", {}), f"{path}: options")
    filt = opts.string("filter", "gaussian")
    width = opts.number("filterWidth", 1.0 if filt == "box" else 2.0)
    if filt != "box" or width != 1.0:
        raise SceneError(f"{opts.at('filter')}: the comparison needs \"filter\": \"box\", \"filterWidth\": 1 "
                         "(qd's other filters have no Cycles equal)")
    res = opts.obj.get("resolution", [320, 240])
    n = opts.integer("samples", 2)
    scene = {
        "file": os.path.abspath(path),
        "resolution": [int(res[0]), int(res[1])],
        "samples": n * n,
        "diffuseDepth": opts.integer("diffuseDepth", 1),
        "specularDepth": opts.integer("specularDepth", 4),
        "transmissionDepth": opts.integer("transmissionDepth", 8),
        "transparent": opts.boolean("transparent", False),
        "threads": opts.integer("threads", 0),
        "background": _Keys(doc, path).triple("background", [0, 0, 0]),
        "camera": _load_camera(doc.get("camera", {}), f"{path}: camera"),
        "lights": [],
        "environment": None,
    }
    lights = doc.get("lights", [])
    for i, lj in enumerate(lights if isinstance(lights, list) else []):
        for light in _load_light(lj, i, path, folder):
            if light["kind"] == "ENVIRONMENT":
                if scene["environment"] is not None:
                    raise SceneError(f"{path}: lights[{i}]: a scene has one environment light at most")
                scene["environment"] = light
            else:
                scene["lights"].append(light)
    nodes, nodes_where = _load_nodes(doc, path)
    objects = doc.get("objects", [])
    scene["objects"] = [_load_object(o, i, path, folder, nodes)
                        for i, o in enumerate(objects if isinstance(objects, list) else [])]
    scene["materials"] = {}
    for o in scene["objects"]:
        name = o["material"]
        if name not in scene["materials"]:
            scene["materials"][name] = material(nodes[name], f"{nodes_where}: node '{name}'")
    return scene
