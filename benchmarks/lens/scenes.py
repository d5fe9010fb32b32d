# Ground truth for the lens: three scenes path-traced by Cycles, each all in
# focus with its planar depth, and through a thin lens at two focus distances.
#
#   blender -b -t 8 -P scenes.py -- OUT [--scenes portrait,fence,floor]
#       [--samples 1024] [--pinhole-samples 256] [--seed 0] [--suffix S]
#
# Every object and texture is made here. Light is baked into emission shaders
# (a fixed light direction and an ambient term) and Cycles bounces no light,
# so only the pixel area and the lens are sampled: the renders converge fast
# and without denoising. A render whose file is already there is not made
# again, so an interrupted run resumes.
#
# OUT/SCENE/ receives:
#   photo.png          the pinhole picture, 8-bit sRGB
#   photo-linear.npy   the same in linear light, float32 (height, width, 3)
#   depth.npy          planar depth in metres at each pixel's centre, float32
#   disparity.png      16-bit gray, u = (1/z - 1/z_far) / (1/z_near - 1/z_far)
#   lens-FOCUS.png     the thin-lens render, 8-bit sRGB (and lens-FOCUS.npy, linear)
#   truth.json         the camera, the depth range, per focus u_f and B such that
#                      the circle of confusion is r = B * |u - u_f| pixels, and
#                      the lights (pixel centre, nearness, radius)
import json
import math
import os
import struct
import sys
import zlib

import bpy
import numpy as np

WIDTH, HEIGHT = 960, 640
SENSOR_MM = 36.0
FOCAL_MM = 50.0
LARGEST_CIRCLE_PX = 22.0
LIGHT_DIRECTION = np.array([-0.45, -0.7, 0.55])
CREAM = (1.0, 0.86, 0.62)


# ---------------------------------------------------------------- PNG output
def write_png(path, pixels):
    """pixels: uint8 (h, w, 3) or uint16 (h, w)."""
    height, width = pixels.shape[:2]
    if pixels.dtype == np.uint8:
        bit_depth, colour_type, raw = 8, 2, pixels.tobytes()
        stride = width * 3
    else:
        bit_depth, colour_type, raw = 16, 0, pixels.astype(">u2").tobytes()
        stride = width * 2
    rows = b"".join(b"\0" + raw[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    with open(path + ".part", "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
                  + chunk(b"IEND", b""))
    os.replace(path + ".part", path)


def srgb8(linear):
    v = np.clip(linear, 0.0, 1.0)
    encoded = np.where(v <= 0.0031308, v * 12.92, 1.055 * np.power(v, 1 / 2.4) - 0.055)
    return np.round(encoded * 255.0).astype(np.uint8)


# ---------------------------------------------------------------- materials
class Nodes:
    def __init__(self, name):
        self.material = bpy.data.materials.new(name)
        self.material.use_nodes = True
        self.tree = self.material.node_tree
        self.tree.nodes.clear()

    def add(self, kind, **inputs):
        node = self.tree.nodes.new(kind)
        for key, value in inputs.items():
            if key.startswith("_"):
                setattr(node, key[1:], value)
            elif isinstance(value, bpy.types.NodeSocket):
                self.tree.links.new(value, node.inputs[key])
            else:
                node.inputs[key].default_value = value
        return node

    def link(self, a, b):
        self.tree.links.new(a, b)


def position(n):
    return n.add("ShaderNodeNewGeometry").outputs["Position"]


def ramp(n, factor, colours):
    node = n.add("ShaderNodeValToRGB")
    n.link(factor, node.inputs["Fac"])
    elements = node.color_ramp.elements
    while len(elements) < len(colours):
        elements.new(0.5)
    for i, (at, colour) in enumerate(colours):
        elements[i].position = at
        elements[i].color = (*colour, 1.0)
    return node.outputs["Color"]


def finish(n, colour, shaded=True, strength=1.0):
    """Emission of colour x (ambient + diffuse from a fixed direction)."""
    if shaded:
        geometry = n.add("ShaderNodeNewGeometry")
        direction = LIGHT_DIRECTION / np.linalg.norm(LIGHT_DIRECTION)
        dot = n.add("ShaderNodeVectorMath", _operation="DOT_PRODUCT")
        n.link(geometry.outputs["Normal"], dot.inputs[0])
        dot.inputs[1].default_value = tuple(direction)
        lit = n.add("ShaderNodeMath", _operation="MAXIMUM")
        n.link(dot.outputs["Value"], lit.inputs[0])
        lit.inputs[1].default_value = 0.0
        shade = n.add("ShaderNodeMath", _operation="MULTIPLY_ADD")
        n.link(lit.outputs[0], shade.inputs[0])
        shade.inputs[1].default_value = 0.7
        shade.inputs[2].default_value = 0.3
        mix = n.add("ShaderNodeMixRGB", _blend_type="MULTIPLY", Fac=1.0)
        n.link(colour, mix.inputs["Color1"])
        n.link(shade.outputs[0], mix.inputs["Color2"])
        colour = mix.outputs["Color"]
    emission = n.add("ShaderNodeEmission", Strength=strength)
    n.link(colour, emission.inputs["Color"])
    output = n.add("ShaderNodeOutputMaterial")
    n.link(emission.outputs["Emission"], output.inputs["Surface"])
    return n.material


def noise_material(name, colours, scale=6.0, detail=8.0, distortion=0.0):
    n = Nodes(name)
    noise = n.add("ShaderNodeTexNoise", Vector=position(n), Scale=scale, Detail=detail, Distortion=distortion)
    return finish(n, ramp(n, noise.outputs["Fac"], colours))


def brick_material(name, brick_a, brick_b, mortar, scale=1.5):
    n = Nodes(name)
    p = position(n)
    # The wall faces the camera: bricks are laid out in x and z.
    mapping = n.add("ShaderNodeMapping", Vector=p)
    mapping.inputs["Rotation"].default_value = (math.pi / 2, 0.0, 0.0)
    grain = n.add("ShaderNodeTexNoise", Vector=p, Scale=18.0, Detail=6.0)
    tone_a = n.add("ShaderNodeMixRGB", _blend_type="MULTIPLY", Fac=0.45, Color1=(*brick_a, 1))
    n.link(grain.outputs["Color"], tone_a.inputs["Color2"])
    brick = n.add("ShaderNodeTexBrick", Vector=mapping.outputs["Vector"], Scale=scale,
                  Color2=(*brick_b, 1), Mortar=(*mortar, 1), **{"Mortar Size": 0.03})
    n.link(tone_a.outputs["Color"], brick.inputs["Color1"])
    return finish(n, brick.outputs["Color"])


def checker_material(name, a, b, scale=2.0, grain=0.35):
    n = Nodes(name)
    p = position(n)
    checker = n.add("ShaderNodeTexChecker", Vector=p, Scale=scale, Color1=(*a, 1), Color2=(*b, 1))
    noise = n.add("ShaderNodeTexNoise", Vector=p, Scale=25.0, Detail=10.0)
    mix = n.add("ShaderNodeMixRGB", _blend_type="OVERLAY", Fac=grain)
    n.link(checker.outputs["Color"], mix.inputs["Color1"])
    n.link(noise.outputs["Color"], mix.inputs["Color2"])
    return finish(n, mix.outputs["Color"])


def wave_material(name, colours, scale=4.0, distortion=6.0):
    n = Nodes(name)
    wave = n.add("ShaderNodeTexWave", Vector=position(n), Scale=scale, Distortion=distortion, Detail=4.0)
    return finish(n, ramp(n, wave.outputs["Fac"], colours))


def voronoi_material(name, colours, scale=12.0):
    n = Nodes(name)
    cells = n.add("ShaderNodeTexVoronoi", Vector=position(n), Scale=scale)
    return finish(n, ramp(n, cells.outputs["Distance"], colours))


def light_material(name, strength, colour=CREAM):
    n = Nodes(name)
    rgb = n.add("ShaderNodeRGB")
    rgb.outputs[0].default_value = (*colour, 1.0)
    return finish(n, rgb.outputs[0], shaded=False, strength=strength)


# ---------------------------------------------------------------- geometry
def assign(obj, material):
    obj.data.materials.clear()
    obj.data.materials.append(material)
    return obj


def plane(size, location, rotation, material):
    bpy.ops.mesh.primitive_plane_add(size=size, location=location, rotation=rotation)
    return assign(bpy.context.object, material)


def box(location, dimensions, material, rotation=(0, 0, 0)):
    bpy.ops.mesh.primitive_cube_add(size=1.0, location=location, rotation=rotation)
    obj = bpy.context.object
    obj.scale = dimensions
    return assign(obj, material)


def sphere(location, radius, material, scale=(1, 1, 1)):
    bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=location, segments=64, ring_count=32)
    obj = bpy.context.object
    obj.scale = scale
    bpy.ops.object.shade_smooth()
    return assign(obj, material)


def cylinder(location, radius, depth, material, rotation=(0, 0, 0)):
    bpy.ops.mesh.primitive_cylinder_add(radius=radius, depth=depth, location=location, rotation=rotation,
                                        vertices=48)
    bpy.ops.object.shade_smooth()
    return assign(bpy.context.object, material)


def rod(start, end, radius, material):
    """A cylinder from start to end (a branch, a wire)."""
    a, b = np.array(start, float), np.array(end, float)
    axis = b - a
    length = float(np.linalg.norm(axis))
    direction = axis / length
    pitch = math.acos(max(-1.0, min(1.0, direction[2])))
    yaw = math.atan2(direction[1], direction[0])
    return cylinder(tuple((a + b) / 2), radius, length, material, rotation=(0.0, pitch, yaw))


LIGHTS = []  # (location, radius) of every emitter, for the truth's light regions


def light(location, radius, strength, colour=CREAM):
    material = light_material("light", strength, colour)
    bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=location, segments=24, ring_count=12)
    LIGHTS.append((tuple(location), radius))
    return assign(bpy.context.object, material)


# ---------------------------------------------------------------- scenes
def portrait_scene(rng):
    """A subject at 2 m before a brick wall at 8 m strung with small lights, a
    plant at 0.75 m cut by the left edge of the frame."""
    camera = (0.0, 0.0, 1.5), (math.radians(90), 0.0, 0.0)
    wall = brick_material("wall", (0.55, 0.3, 0.22), (0.42, 0.26, 0.2), (0.75, 0.72, 0.66))
    plane(30.0, (0, 8.0, 1.5), (math.radians(90), 0, 0), wall)
    floor = wave_material("floor", [(0.0, (0.35, 0.22, 0.12)), (1.0, (0.6, 0.42, 0.25))], scale=3.0)
    plane(30.0, (0, 0, 0), (0, 0, 0), floor)
    # Fairy lights in two sagging strings and a few lamps.
    for string, (height, sag, x0, x1) in enumerate([(2.6, 0.5, -3.0, 3.0), (1.7, 0.35, -2.5, 2.8)]):
        count = 15
        for i in range(count):
            t = i / (count - 1)
            x = x0 + (x1 - x0) * t + rng.uniform(-0.05, 0.05)
            z = height - sag * 4 * t * (1 - t)
            light((x, 7.96, z), 0.018, rng.uniform(6.0, 30.0))
    for x, z in [(-1.9, 0.9), (1.5, 1.0), (2.3, 2.2)]:
        light((x, 7.9, z), 0.035, 12.0, (1.0, 0.95, 0.85))
    # A chair-like block between subject and wall.
    wood = wave_material("wood", [(0.0, (0.25, 0.14, 0.07)), (1.0, (0.5, 0.32, 0.18))], scale=6.0)
    box((1.3, 4.5, 0.5), (0.5, 0.5, 1.0), wood)
    box((-1.6, 5.5, 0.9), (0.4, 0.4, 1.8), wood)
    # The subject.
    skin = noise_material("skin", [(0.0, (0.62, 0.42, 0.33)), (1.0, (0.85, 0.63, 0.52))], scale=14.0)
    hair = noise_material("hair", [(0.0, (0.05, 0.03, 0.02)), (1.0, (0.28, 0.17, 0.09))], scale=60.0,
                          distortion=3.0)
    cloth = checker_material("cloth", (0.12, 0.22, 0.45), (0.2, 0.32, 0.55), scale=30.0)
    sphere((0.12, 2.0, 1.52), 0.11, skin, scale=(0.9, 1.0, 1.15))
    sphere((0.12, 2.04, 1.57), 0.118, hair, scale=(0.95, 1.0, 1.1))
    cylinder((0.12, 2.0, 1.36), 0.045, 0.14, skin)
    sphere((0.12, 2.05, 1.12), 0.24, cloth, scale=(1.0, 0.55, 0.85))
    cylinder((0.12, 2.05, 0.7), 0.19, 0.8, cloth)
    # The plant at the left edge.
    pot = noise_material("pot", [(0.0, (0.55, 0.25, 0.15)), (1.0, (0.75, 0.4, 0.25))], scale=9.0)
    leaf = voronoi_material("leaf", [(0.0, (0.08, 0.3, 0.05)), (0.5, (0.3, 0.6, 0.15)), (1.0, (0.6, 0.8, 0.3))],
                            scale=90.0)
    cylinder((-0.3, 0.78, 1.0), 0.08, 0.3, pot)
    for _ in range(22):
        x, z = rng.uniform(-0.34, -0.15), rng.uniform(1.3, 1.7)
        sphere((x, 0.75 + rng.uniform(-0.04, 0.04), z), 0.032, leaf, scale=(1.0, 0.25, 0.5))
    focuses = [("subject", 2.0), ("near", 0.78)]
    return camera, focuses


def fence_scene(rng):
    """Branches at 1 m and a fence of slats and wire at 1.6 m before a plaster
    wall at 7 m with a shrub and a few lamps."""
    camera = (0.0, 0.0, 1.2), (math.radians(90), 0.0, 0.0)
    wall = noise_material("plaster", [(0.0, (0.45, 0.5, 0.55)), (0.5, (0.7, 0.7, 0.65)),
                                      (1.0, (0.85, 0.8, 0.7))], scale=3.0, detail=12.0)
    plane(30.0, (0, 7.0, 1.5), (math.radians(90), 0, 0), wall)
    ground = noise_material("ground", [(0.0, (0.2, 0.3, 0.1)), (1.0, (0.4, 0.5, 0.2))], scale=20.0)
    plane(30.0, (0, 0, 0), (0, 0, 0), ground)
    shrub = voronoi_material("shrub", [(0.0, (0.05, 0.25, 0.05)), (1.0, (0.3, 0.55, 0.15))], scale=25.0)
    sphere((1.2, 4.0, 0.6), 0.7, shrub, scale=(1.0, 0.6, 0.9))
    sphere((-1.4, 5.0, 1.0), 0.9, shrub, scale=(1.0, 0.6, 1.0))
    for x, z in [(-0.8, 1.9), (0.4, 2.1), (1.6, 1.4), (-1.9, 0.6), (0.9, 0.8), (-0.2, 1.1)]:
        light((x, 6.95, z), 0.03, rng.uniform(8.0, 25.0))
    slat = wave_material("slat", [(0.0, (0.55, 0.45, 0.35)), (1.0, (0.8, 0.7, 0.55))], scale=20.0)
    for i in range(-6, 7):
        box((i * 0.14, 1.6, 0.8), (0.035, 0.025, 1.4), slat)
    box((0, 1.58, 1.2), (2.4, 0.02, 0.05), slat)
    box((0, 1.58, 0.55), (2.4, 0.02, 0.05), slat)
    wire = noise_material("wire", [(0.0, (0.15, 0.15, 0.15)), (1.0, (0.35, 0.35, 0.35))], scale=50.0)
    for z in (0.8, 0.95, 1.05, 1.35, 1.45):
        rod((-1.0, 1.55, z), (1.0, 1.55, z + rng.uniform(-0.02, 0.02)), 0.0018, wire)
    bark = noise_material("bark", [(0.0, (0.18, 0.11, 0.06)), (1.0, (0.4, 0.28, 0.16))], scale=80.0,
                          distortion=2.0)
    leaf = voronoi_material("leaf", [(0.0, (0.15, 0.4, 0.05)), (1.0, (0.45, 0.7, 0.2))], scale=60.0)
    branch_points = [((-0.6, 1.0, 1.62), (-0.05, 0.98, 1.35)), ((-0.05, 0.98, 1.35), (0.35, 1.02, 1.5)),
                     ((-0.05, 0.98, 1.35), (0.1, 1.0, 1.1)), ((0.5, 1.05, 0.7), (0.25, 1.05, 0.95)),
                     ((0.25, 1.05, 0.95), (0.32, 1.08, 1.15))]
    for start, end in branch_points:
        rod(start, end, 0.006, bark)
        for _ in range(4):
            t = rng.uniform(0.2, 1.0)
            p = np.array(start) + t * (np.array(end) - np.array(start))
            sphere(tuple(p + rng.uniform(-0.04, 0.04, 3)), 0.028, leaf, scale=(1.0, 0.3, 0.5))
    for _ in range(6):
        a = np.array([rng.uniform(-0.5, 0.5), rng.uniform(0.95, 1.1), rng.uniform(0.85, 1.5)])
        rod(tuple(a), tuple(a + rng.uniform(-0.15, 0.15, 3) * [1, 0.2, 1]), 0.0025, bark)
    focuses = [("fence", 1.6), ("background", 7.0)]
    return camera, focuses


def floor_scene(rng):
    """A tiled floor receding to a wall at 14 m, with objects standing on it
    from 1.3 m (a pedestal at the right edge) to 11 m and a few lamps on the wall."""
    camera = (0.0, 0.0, 1.0), (math.radians(84), 0.0, 0.0)
    tiles = checker_material("tiles", (0.75, 0.72, 0.66), (0.3, 0.28, 0.25), scale=1.5, grain=0.45)
    plane(60.0, (0, 0, 0), (0, 0, 0), tiles)
    wall = brick_material("wall", (0.6, 0.55, 0.45), (0.5, 0.45, 0.38), (0.3, 0.3, 0.3), scale=1.0)
    plane(60.0, (0, 14.0, 1.5), (math.radians(90), 0, 0), wall)
    for x, z in [(-2.0, 2.2), (-0.7, 2.4), (0.6, 2.3), (2.4, 2.1), (-1.3, 1.4), (1.2, 1.5), (-2.6, 0.9)]:
        light((x, 13.95, z), 0.04, rng.uniform(8.0, 25.0))
    red = noise_material("red", [(0.0, (0.5, 0.08, 0.05)), (1.0, (0.85, 0.25, 0.15))], scale=12.0)
    blue = checker_material("blue", (0.1, 0.2, 0.6), (0.5, 0.6, 0.85), scale=12.0, grain=0.2)
    marble = wave_material("marble", [(0.0, (0.3, 0.3, 0.32)), (1.0, (0.9, 0.9, 0.88))], scale=3.0,
                           distortion=10.0)
    wood = wave_material("wood", [(0.0, (0.3, 0.17, 0.08)), (1.0, (0.6, 0.4, 0.22))], scale=8.0)
    cylinder((0.45, 1.4, 0.45), 0.12, 0.9, marble)
    sphere((0.45, 1.4, 0.99), 0.09, red)
    box((-0.9, 3.5, 0.3), (0.6, 0.6, 0.6), blue, rotation=(0, 0, 0.5))
    cylinder((0.8, 5.0, 0.6), 0.25, 1.2, marble)
    sphere((-1.2, 7.0, 0.5), 0.5, wood)
    box((1.6, 9.0, 0.75), (1.0, 0.8, 1.5), red, rotation=(0, 0, -0.3))
    cylinder((-0.3, 11.0, 1.0), 0.3, 2.0, blue)
    focuses = [("near", 2.5), ("far", 9.0)]
    return camera, focuses


SCENES = {"portrait": portrait_scene, "fence": fence_scene, "floor": floor_scene}


# ---------------------------------------------------------------- rendering
def setup(builder):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    LIGHTS.clear()
    scene = bpy.context.scene
    rng = np.random.default_rng(7)
    (location, rotation), focuses = builder(rng)
    camera_data = bpy.data.cameras.new("camera")
    camera_data.lens = FOCAL_MM
    camera_data.sensor_width = SENSOR_MM
    camera_data.sensor_fit = "HORIZONTAL"
    camera_data.clip_start = 0.05
    camera_data.clip_end = 500.0
    camera = bpy.data.objects.new("camera", camera_data)
    scene.collection.objects.link(camera)
    camera.location = location
    camera.rotation_euler = rotation
    scene.camera = camera
    world = bpy.data.worlds.new("world")
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.0
    scene.world = world

    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.render.resolution_x, scene.render.resolution_y = WIDTH, HEIGHT
    scene.render.resolution_percentage = 100
    scene.cycles.max_bounces = 0
    scene.cycles.use_adaptive_sampling = False
    scene.cycles.use_denoising = False
    scene.cycles.sample_clamp_direct = 0.0
    scene.cycles.sample_clamp_indirect = 0.0
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0.0
    scene.view_settings.gamma = 1.0
    scene.render.image_settings.file_format = "OPEN_EXR"
    scene.render.image_settings.color_mode = "RGB"
    scene.render.image_settings.color_depth = "32"
    scene.render.image_settings.exr_codec = "ZIP"
    scene.view_layers[0].use_pass_z = True
    return scene, camera, focuses


def read_exr(path):
    image = bpy.data.images.load(path)
    width, height = image.size
    buffer = np.empty(width * height * 4, np.float32)
    image.pixels.foreach_get(buffer)
    bpy.data.images.remove(image)
    return buffer.reshape(height, width, 4)[::-1, :, :3].copy()


def render(scene, path, samples, seed):
    if os.path.exists(path):
        return np.load(path)
    exr = path[:-4] + ".exr"
    scene.cycles.samples = samples
    scene.cycles.seed = seed
    scene.render.filepath = exr
    bpy.ops.render.render(write_still=True)
    pixels = read_exr(exr)
    os.remove(exr)
    np.save(path + ".part.npy", pixels)
    os.replace(path + ".part.npy", path)
    return pixels


def render_depth(scene, camera, path):
    """Planar depth at each pixel's centre: one sample through a pixel filter
    too narrow to leave it, so that an edge pixel holds one surface's depth
    as a depth map would, not a mixture of two."""
    if os.path.exists(path):
        return np.load(path)
    camera.data.dof.use_dof = False
    scene.use_nodes = True
    tree = scene.node_tree
    tree.nodes.clear()
    layers = tree.nodes.new("CompositorNodeRLayers")
    composite = tree.nodes.new("CompositorNodeComposite")
    tree.links.new(layers.outputs["Depth"], composite.inputs["Image"])
    filter_width = scene.cycles.filter_width
    scene.cycles.filter_width = 0.01
    depth = render(scene, path[:-4] + "-rgb.npy", 1, 0)[:, :, 0]
    os.remove(path[:-4] + "-rgb.npy")
    scene.cycles.filter_width = filter_width
    scene.use_nodes = False
    np.save(path, depth)
    return depth


def project(camera, point):
    """Pixel column and row (centres at .5) and planar depth of a world point."""
    world_to_camera = np.array(camera.matrix_world.inverted())
    x, y, z, _ = world_to_camera @ np.array([*point, 1.0])
    depth = -z
    pitch = SENSOR_MM / WIDTH
    column = WIDTH / 2 + FOCAL_MM * x / depth / pitch
    row = HEIGHT / 2 - FOCAL_MM * y / depth / pitch
    return column, row, depth


def circle_scale(fstop):
    """Pixels of circle-of-confusion radius per unit of |1/z - 1/z_f| (1/m):
    Cycles' thin lens has its aperture, radius f / 2N, at the pinhole and the
    sensor at f."""
    f = FOCAL_MM / 1000.0
    pitch = SENSOR_MM / 1000.0 / WIDTH
    return f * (f / (2.0 * fstop)) / pitch


def make_scene(name, out, samples, pinhole_samples, seed, suffix):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    scene, camera, focuses = setup(SCENES[name])
    depth = render_depth(scene, camera, os.path.join(folder, "depth.npy"))
    z_near, z_far = float(depth.min()), float(depth.max())
    assert z_far < 100.0, f"{name}: a pixel sees no surface"
    inverse_range = 1.0 / z_near - 1.0 / z_far
    nearness = (1.0 / depth - 1.0 / z_far) / inverse_range
    write_png(os.path.join(folder, "disparity.png"), np.round(np.clip(nearness, 0, 1) * 65535).astype(np.uint16))

    scene.use_nodes = False
    camera.data.dof.use_dof = False
    photo = render(scene, os.path.join(folder, f"photo-linear{suffix}.npy"), pinhole_samples, seed)
    write_png(os.path.join(folder, f"photo{suffix}.png"), srgb8(photo))

    truth = {"width": WIDTH, "height": HEIGHT, "focal_mm": FOCAL_MM, "sensor_width_mm": SENSOR_MM,
             "z_near_m": z_near, "z_far_m": z_far, "samples": samples, "pinhole_samples": pinhole_samples,
             "focuses": [], "lights": []}
    for (location, radius) in LIGHTS:
        column, row, z = project(camera, location)
        truth["lights"].append({"x": round(column, 2), "y": round(row, 2),
                                "u": round((1.0 / z - 1.0 / z_far) / inverse_range, 5),
                                "radius_px": round(FOCAL_MM * radius / z / (SENSOR_MM / WIDTH), 2)})
    for focus_name, distance in focuses:
        u_f = (1.0 / distance - 1.0 / z_far) / inverse_range
        # The f-stop that makes the largest circle in the picture LARGEST_CIRCLE_PX.
        widest = max(abs(1.0 / z_near - 1.0 / distance), abs(1.0 / distance - 1.0 / z_far))
        fstop = circle_scale(1.0) * widest / LARGEST_CIRCLE_PX
        camera.data.dof.use_dof = True
        camera.data.dof.focus_distance = distance
        camera.data.dof.aperture_fstop = fstop
        camera.data.dof.aperture_blades = 0
        lens = render(scene, os.path.join(folder, f"lens-{focus_name}{suffix}.npy"), samples, seed)
        write_png(os.path.join(folder, f"lens-{focus_name}{suffix}.png"), srgb8(lens))
        truth["focuses"].append({"name": focus_name, "distance_m": distance, "fstop": round(fstop, 4),
                                 "u_f": round(u_f, 6), "blur": round(circle_scale(fstop) * inverse_range, 4)})
    if not suffix:
        with open(os.path.join(folder, "truth.json"), "w") as out_file:
            json.dump(truth, out_file, indent=1)


def main():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    out = argv[0]
    options = dict(zip(argv[1::2], argv[2::2]))
    names = options.get("--scenes", ",".join(SCENES)).split(",")
    for name in names:
        make_scene(name, out, int(options.get("--samples", 1024)), int(options.get("--pinhole-samples", 256)),
                   int(options.get("--seed", 0)), options.get("--suffix", ""))


main()
