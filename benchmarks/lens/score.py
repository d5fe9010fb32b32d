#!/usr/bin/python3
"""How close a refocused picture comes to the path-traced lens.

    score.py SCENE_DIR FOCUS IMAGE...    one line per image: PSNR whole, edges, lights; SSIM

SCENE_DIR is one scene of the ground truth (scenes.py's output), FOCUS the
name of one of its focus distances (truth.json). Everything is compared in
8-bit sRGB, the pictures as a viewer shows them:

- whole: PSNR over every pixel and channel;
- edges: PSNR in a band of +-8 px around depth discontinuities, where a
  renderer's occlusion mistakes show: a discontinuity is a pixel whose
  nearness differs from a 4-neighbour's by more than 1 % of the scene's
  range (a receding floor changes by a tenth of that per pixel), and the
  band is every pixel within 8 px of one;
- lights: PSNR over the discs the lens makes of the scene's small emitters,
  known from the scene itself rather than guessed from the picture: each
  emitter the pinhole camera sees (some pixel within its projected radius has
  its nearness) whose circle of confusion B * |u - u_f| is at least 3 px
  gives a disc of that radius plus the emitter's own, plus 1 px;
- ssim: the mean SSIM of the three channels over the whole picture (Wang et
  al. 2004: Gaussian window of sigma 1.5, K1 0.01, K2 0.03).
"""
import json
import os
import sys

import numpy as np
from PIL import Image
from scipy import ndimage

EDGE_STEP = 0.01
EDGE_BAND_PX = 8.0
LIGHT_MIN_CIRCLE_PX = 3.0


def load_rgb8(path):
    with Image.open(path) as image:
        if image.mode not in ("RGB", "RGBA", "L", "LA", "P"):
            raise ValueError(f"{path}: expected an 8-bit picture, found mode {image.mode}")
        return np.asarray(image.convert("RGB"))


def load_nearness(path):
    with Image.open(path) as image:
        values = np.asarray(image).astype(np.float64)
    return values / (65535.0 if values.max() > 255 or image.mode.startswith("I") else 255.0)


def psnr(a, b, where=None):
    difference = a.astype(np.float64) - b.astype(np.float64)
    squares = (difference ** 2).mean(axis=2)
    if where is not None:
        if not where.any():
            return float("nan")
        squares = squares[where]
    mse = float(squares.mean())
    return float("inf") if mse == 0 else 10.0 * np.log10(255.0 ** 2 / mse)


def ssim(a, b):
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    scores = []
    for channel in range(3):
        x = a[:, :, channel].astype(np.float64)
        y = b[:, :, channel].astype(np.float64)

        def blur(v):
            return ndimage.gaussian_filter(v, 1.5, truncate=3.5)

        mx, my = blur(x), blur(y)
        sxx, syy, sxy = blur(x * x) - mx * mx, blur(y * y) - my * my, blur(x * y) - mx * my
        index = ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))
        scores.append(index.mean())
    return float(np.mean(scores))


def edge_band(nearness):
    step = np.zeros(nearness.shape, bool)
    vertical = np.abs(np.diff(nearness, axis=0)) > EDGE_STEP
    horizontal = np.abs(np.diff(nearness, axis=1)) > EDGE_STEP
    step[:-1, :] |= vertical
    step[1:, :] |= vertical
    step[:, :-1] |= horizontal
    step[:, 1:] |= horizontal
    return ndimage.distance_transform_edt(~step) <= EDGE_BAND_PX


def light_region(truth, nearness, focus):
    height, width = nearness.shape
    rows, columns = np.mgrid[0:height, 0:width]
    region = np.zeros(nearness.shape, bool)
    for light in truth["lights"]:
        circle = focus["blur"] * abs(light["u"] - focus["u_f"])
        if circle < LIGHT_MIN_CIRCLE_PX:
            continue
        distance = np.hypot(columns + 0.5 - light["x"], rows + 0.5 - light["y"])
        own = distance <= max(light["radius_px"], 0.75)
        if not (np.abs(nearness[own] - light["u"]) < EDGE_STEP).any():
            continue
        region |= distance <= circle + light["radius_px"] + 1.0
    return region


class Truth:
    """One scene at one focus: the lens render and the regions scored."""

    def __init__(self, scene_dir, focus_name):
        with open(os.path.join(scene_dir, "truth.json")) as file:
            self.scene = json.load(file)
        matches = [f for f in self.scene["focuses"] if f["name"] == focus_name]
        if not matches:
            raise ValueError(f"{scene_dir}: no focus named {focus_name}")
        self.focus = matches[0]
        self.lens = load_rgb8(os.path.join(scene_dir, f"lens-{focus_name}.png"))
        nearness = load_nearness(os.path.join(scene_dir, "disparity.png"))
        self.edges = edge_band(nearness)
        self.lights = light_region(self.scene, nearness, self.focus)

    def score(self, picture):
        if picture.shape != self.lens.shape:
            raise ValueError(f"size {picture.shape[1]}x{picture.shape[0]}, the truth is "
                             f"{self.lens.shape[1]}x{self.lens.shape[0]}")
        return {"whole": psnr(picture, self.lens), "edges": psnr(picture, self.lens, self.edges),
                "lights": psnr(picture, self.lens, self.lights), "ssim": ssim(picture, self.lens)}


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    truth = Truth(argv[0], argv[1])
    print(f"edge band {truth.edges.mean() * 100:.1f} % of the picture, lights {truth.lights.mean() * 100:.1f} %")
    for path in argv[2:]:
        s = truth.score(load_rgb8(path))
        print(f"{path}: whole {s['whole']:.2f} dB, edges {s['edges']:.2f} dB, lights {s['lights']:.2f} dB, "
              f"SSIM {s['ssim']:.4f}")


if __name__ == "__main__":
    main(sys.argv[1:])
