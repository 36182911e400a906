"""Renders a qd scene file with Cycles (CPU) inside Blender:

  blender -b --factory-startup -noaudio --python-exit-code 1 -P blender_render.py -- \
      SCENE.json OUTPUT.exr [--samples N] [--threads N] [--time-limit S] [--adaptive]

The scene is built from scene_to_cycles' description; the image is linear
RGBA EXR with a box filter of one pixel, no denoising, a fixed seed and no
clamping. --samples overrides the scene's n x n; --time-limit S renders until
S seconds of Cycles' render time have passed (up to --samples), --adaptive
turns on Cycles' adaptive sampling at its default noise threshold.

The last line on standard output is `qd-cycles: {...}`: Cycles' own times
(synchronisation and render, seconds), the samples rendered and the settings
used. A scene that does not convert is one line on standard error and exit
status 2.
"""

import json
import math
import os
import sys
import time

import bmesh
import bpy
from mathutils import Matrix

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene_to_cycles  # noqa: E402

# Segments of the UV sphere standing in for qd's analytic sphere; its
# normals are the exact sphere's, its silhouette 1e-4 of the radius inside.
SPHERE_SEGMENTS, SPHERE_RINGS = 256, 128


def _matrix(rows):
    return Matrix([list(r) for r in rows])


def _material(name, desc):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes = m.node_tree.nodes
    nodes.clear()
    out = nodes.new("ShaderNodeOutputMaterial")
    if desc["kind"] == "diffuse":
        bsdf = nodes.new("ShaderNodeBsdfDiffuse")
        bsdf.inputs["Color"].default_value = (*desc["colour"], 1.0)
        bsdf.inputs["Roughness"].default_value = 0.0
    elif desc["transmission"] == 1.0 and desc["metallic"] == 0.0 and not any(desc["emission"]):
        # Clear glass: Cycles' glass BSDF of the same index and roughness
        # (the Principled BSDF's transmission at roughness 0 came out far
        # darker than both, through the ball's upper half).
        bsdf = nodes.new("ShaderNodeBsdfGlass")
        bsdf.distribution = "SHARP" if desc["roughness"] == 0.0 else "MULTI_GGX"
        bsdf.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
        bsdf.inputs["Roughness"].default_value = desc["roughness"]
        bsdf.inputs["IOR"].default_value = desc["ior"]
    elif desc["transmission"] == 0.0 and desc["metallic"] == 0.0 and not any(desc["emission"]):
        # A dielectric over a Lambert base (plastic): Fresnel at the index
        # mixing a white multiple-scattering GGX reflection over a Lambert
        # diffuse, as ours keeps the diffuse under what the interface
        # reflects. (Blender 3.4's Principled BSDF has a Disney diffuse,
        # brighter at grazing for rough surfaces.)
        glossy = nodes.new("ShaderNodeBsdfGlossy")
        glossy.distribution = "MULTI_GGX"
        glossy.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
        glossy.inputs["Roughness"].default_value = desc["roughness"]
        diffuse = nodes.new("ShaderNodeBsdfDiffuse")
        diffuse.inputs["Color"].default_value = (*desc["base_color"], 1.0)
        diffuse.inputs["Roughness"].default_value = 0.0
        fresnel = nodes.new("ShaderNodeFresnel")
        fresnel.inputs["IOR"].default_value = desc["ior"]
        bsdf = nodes.new("ShaderNodeMixShader")
        links = m.node_tree.links
        links.new(fresnel.outputs["Fac"], bsdf.inputs["Fac"])
        links.new(diffuse.outputs["BSDF"], bsdf.inputs[1])
        links.new(glossy.outputs["BSDF"], bsdf.inputs[2])
    else:
        # open_pbr_surface's subset (scene_to_cycles.principled): multiple-
        # scattering GGX as ours is energy-compensated.
        bsdf = nodes.new("ShaderNodeBsdfPrincipled")
        bsdf.distribution = "MULTI_GGX"
        i = bsdf.inputs
        i["Base Color"].default_value = (*desc["base_color"], 1.0)
        i["Metallic"].default_value = desc["metallic"]
        i["Roughness"].default_value = desc["roughness"]
        i["IOR"].default_value = desc["ior"]
        i["Specular"].default_value = desc["specular"]
        i["Transmission"].default_value = desc["transmission"]
        if "Transmission Roughness" in i:
            i["Transmission Roughness"].default_value = 0.0
        i["Emission"].default_value = (*desc["emission"], 1.0)
        if "Emission Strength" in i:
            i["Emission Strength"].default_value = 1.0
    m.node_tree.links.new(bsdf.outputs[0], out.inputs["Surface"])
    return m


def _sphere_mesh(name, radius):
    bm = bmesh.new()
    bmesh.ops.create_uvsphere(bm, u_segments=SPHERE_SEGMENTS, v_segments=SPHERE_RINGS, radius=radius)
    mesh = bpy.data.meshes.new(name)
    bm.to_mesh(mesh)
    bm.free()
    for p in mesh.polygons:
        p.use_smooth = True
    # Exact sphere normals at every corner.
    mesh.use_auto_smooth = True
    mesh.normals_split_custom_set([mesh.vertices[l.vertex_index].co.normalized() for l in mesh.loops])
    return mesh


def _polygon_mesh(name, vertices, faces):
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata([tuple(v) for v in vertices], [], [tuple(f) for f in faces])
    mesh.update()
    return mesh


def _obj_objects(name, path):
    """The objects of an OBJ file, whose object matrices turn the file's y up
    into Blender's z up (the importer's default, as qd's axes map to
    Blender's), smooth where the file has no normals, as qdrender computes
    them."""
    before = set(bpy.data.objects)
    bpy.ops.wm.obj_import(filepath=path, forward_axis="NEGATIVE_Z", up_axis="Y")
    new = [o for o in bpy.data.objects if o not in before and o.type == "MESH"]
    if not new:
        raise scene_to_cycles.SceneError(f"{path}: Blender's OBJ importer read no mesh from it")
    for k, o in enumerate(new):
        o.name = name if k == 0 else f"{name}.{k}"
        if not o.data.has_custom_normals:
            for p in o.data.polygons:
                p.use_smooth = True
        o.data.materials.clear()
    return new


def _object(desc, materials):
    name = desc["name"]
    if desc["kind"] == "mesh":
        objects = _obj_objects(name, desc["file"])
    else:
        mesh = (_sphere_mesh(name, desc["radius"]) if desc["kind"] == "sphere"
                else _polygon_mesh(name, desc["vertices"], desc["faces"]))
        objects = [bpy.data.objects.new(name, mesh)]
        bpy.context.scene.collection.objects.link(objects[0])
    for o in objects:
        # After the importer's turn of axes, if any.
        o.matrix_world = _matrix(desc["matrix"]) @ o.matrix_world
        o.data.materials.append(materials[desc["material"]])


def _light(i, desc):
    kind = desc["kind"]
    data = bpy.data.lights.new(f"light{i}", kind)
    colour = desc["colour"]
    peak = max(colour)
    data.color = [c / peak for c in colour] if peak > 0 else (0.0, 0.0, 0.0)
    data.energy = desc["power"] * max(peak, 0.0)
    data.cycles.cast_shadow = True
    data.cycles.use_multiple_importance_sampling = True
    if kind == "POINT":
        data.shadow_soft_size = 0.0
    elif kind == "SUN":
        data.angle = 0.0
    else:
        data.shape = desc["shape"]
        data.size, data.size_y = desc["size"]
        data.spread = math.pi
    o = bpy.data.objects.new(f"light{i}", data)
    o.matrix_world = _matrix(desc["matrix"])
    o.visible_camera = desc.get("visibleToCamera", True)
    bpy.context.scene.collection.objects.link(o)


def _world(scene):
    """The environment for every ray but camera rays that see the background."""
    world = bpy.data.worlds.new("qd")
    world.use_nodes = True
    tree = world.node_tree
    nodes, links = tree.nodes, tree.links
    nodes.clear()
    out = nodes.new("ShaderNodeOutputWorld")
    env = scene["environment"]
    lit = nodes.new("ShaderNodeBackground")
    if env is None:
        lit.inputs["Strength"].default_value = 0.0
    elif "file" in env:
        coords = nodes.new("ShaderNodeTexCoord")
        turn = nodes.new("ShaderNodeMapping")
        turn.vector_type = "VECTOR"
        turn.inputs["Rotation"].default_value = (0.0, 0.0, scene_to_cycles.environment_rotation(env["rotate"]))
        tex = nodes.new("ShaderNodeTexEnvironment")
        tex.image = bpy.data.images.load(env["file"])
        tex.image.colorspace_settings.name = "Linear"
        tex.interpolation = "Linear"
        tex.projection = "EQUIRECTANGULAR"
        links.new(coords.outputs["Generated"], turn.inputs["Vector"])
        links.new(turn.outputs["Vector"], tex.inputs["Vector"])
        links.new(tex.outputs["Color"], lit.inputs["Color"])
        lit.inputs["Strength"].default_value = env["intensity"]
    else:
        lit.inputs["Color"].default_value = (*env["colour"], 1.0)
        lit.inputs["Strength"].default_value = 1.0
    shader = lit.outputs["Background"]
    if env is None or not env["visibleToCamera"]:
        seen = nodes.new("ShaderNodeBackground")
        seen.inputs["Color"].default_value = (*scene["background"], 1.0)
        seen.inputs["Strength"].default_value = 1.0
        path = nodes.new("ShaderNodeLightPath")
        mix = nodes.new("ShaderNodeMixShader")
        links.new(path.outputs["Is Camera Ray"], mix.inputs["Fac"])
        links.new(lit.outputs["Background"], mix.inputs[1])
        links.new(seen.outputs["Background"], mix.inputs[2])
        shader = mix.outputs["Shader"]
    links.new(shader, out.inputs["Surface"])
    return world


def _camera(desc):
    cam = bpy.data.cameras.new("camera")
    cam.type = desc["type"]
    if desc["type"] == "PERSP":
        cam.sensor_fit = "VERTICAL"
        cam.angle_y = desc["fovY"]
    else:
        cam.sensor_fit = "HORIZONTAL"
        cam.ortho_scale = desc["orthoWidth"]
    cam.clip_start = 1e-4
    cam.clip_end = 1e7
    cam.shift_x = cam.shift_y = 0.0
    if desc["aperture"] > 0:
        cam.dof.use_dof = True
        cam.dof.focus_distance = desc["focusDistance"]
        cam.dof.aperture_blades = 0
        cam.dof.aperture_ratio = 1.0
        # Cycles' lens radius: focal length (mm) / 1000 / (2 f-stop); an
        # orthographic camera's 1 / (2 f-stop).
        scale = cam.lens * 1e-3 if desc["type"] == "PERSP" else 1.0
        cam.dof.aperture_fstop = scale / (2.0 * desc["aperture"])
    o = bpy.data.objects.new("camera", cam)
    o.matrix_world = _matrix(desc["matrix"])
    bpy.context.scene.collection.objects.link(o)
    return o


def _set_if_present(owner, name, value):
    if hasattr(owner, name):
        setattr(owner, name, value)


def build(scene, samples, threads, time_limit, adaptive):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    s = bpy.context.scene
    s.render.engine = "CYCLES"
    c = s.cycles
    c.device = "CPU"
    c.samples = samples
    c.time_limit = time_limit
    c.use_adaptive_sampling = adaptive
    c.use_denoising = False
    c.seed = 0
    c.use_animated_seed = False
    c.pixel_filter_type = "BOX"
    c.filter_width = 1.0
    depth = scene["diffuseDepth"]
    c.max_bounces = depth
    c.diffuse_bounces = depth
    c.glossy_bounces = c.transmission_bounces = c.volume_bounces = c.transparent_max_bounces = 0
    c.caustics_reflective = c.caustics_refractive = False
    if any(m["kind"] == "principled" for m in scene["materials"].values()):
        # open_pbr_surface's paths: glossy and refracted bounces under their
        # own depths, caustics included (ours has no caustic switch).
        c.glossy_bounces = scene["specularDepth"]
        c.transmission_bounces = scene["transmissionDepth"]
        c.max_bounces = depth + scene["specularDepth"] + scene["transmissionDepth"]
        c.caustics_reflective = c.caustics_refractive = True
    c.sample_clamp_direct = c.sample_clamp_indirect = 0.0
    c.blur_glossy = 0.0
    c.light_sampling_threshold = 0.0
    _set_if_present(c, "use_light_tree", False)  # newer versions
    _set_if_present(c, "use_guiding", False)
    s.render.threads_mode = "FIXED" if threads > 0 else "AUTO"
    if threads > 0:
        s.render.threads = threads
    w, h = scene["resolution"]
    s.render.resolution_x, s.render.resolution_y = w, h
    s.render.resolution_percentage = 100
    s.render.pixel_aspect_x = s.render.pixel_aspect_y = 1.0
    s.render.film_transparent = scene["transparent"]
    s.render.use_compositing = False
    s.render.use_sequencer = False
    s.render.use_persistent_data = False
    view = s.view_settings
    try:
        view.view_transform = "Standard"
    except TypeError:
        pass
    view.look = "None"
    view.exposure = 0.0
    view.gamma = 1.0
    img = s.render.image_settings
    img.file_format = "OPEN_EXR"
    img.color_mode = "RGBA"
    img.color_depth = "32"
    img.exr_codec = "ZIP"
    materials = {name: _material(name, colour) for name, colour in scene["materials"].items()}
    for o in scene["objects"]:
        _object(o, materials)
    for i, light in enumerate(scene["lights"]):
        _light(i, light)
    s.world = _world(scene)
    s.camera = _camera(scene["camera"])
    return s


def main(argv):
    import argparse
    p = argparse.ArgumentParser(prog="blender_render.py")
    p.add_argument("scene")
    p.add_argument("output")
    p.add_argument("--samples", type=int, default=0)
    p.add_argument("--threads", type=int, default=-1)
    p.add_argument("--time-limit", type=float, default=0.0)
    p.add_argument("--adaptive", action="store_true")
    a = p.parse_args(argv)
    try:
        scene = scene_to_cycles.load(a.scene)
        samples = a.samples if a.samples > 0 else scene["samples"]
        threads = a.threads if a.threads >= 0 else scene["threads"]
        s = build(scene, samples, threads, a.time_limit, a.adaptive)
    except scene_to_cycles.SceneError as e:
        print(f"blender_render: {e}", file=sys.stderr)
        sys.stderr.flush()
        os._exit(2)
    # Written under a temporary name, renamed once complete.
    output = os.path.abspath(a.output)
    partial = f"{output}.partial-{os.getpid()}.exr"
    s.render.filepath = partial
    s.render.use_file_extension = False
    start = time.monotonic()
    try:
        bpy.ops.render.render(write_still=True)
        wall = time.monotonic() - start
        if not os.path.isfile(partial):
            raise RuntimeError(f"Blender wrote no image to {partial}")
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    report = {"renderCall": wall, "samples": samples, "threads": s.render.threads,
              "timeLimit": a.time_limit, "adaptive": a.adaptive,
              "pattern": s.cycles.sampling_pattern, "version": bpy.app.version_string,
              "viewTransform": s.view_settings.view_transform}
    print("qd-cycles: " + json.dumps(report))
    sys.stdout.flush()


main(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
