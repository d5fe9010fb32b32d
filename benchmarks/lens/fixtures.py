#!/usr/bin/python3
"""Small crops of the ground truth for the lens's unit tests, which run
without Blender.

    fixtures.py TRUTH_DIR BENCH_WORK_DIR OUT_DIR

For each crop below, OUT_DIR receives NAME-photo.png (8-bit sRGB),
NAME-nearness.png (16-bit gray, the scene's nearness cropped: u_f and B are
the scene's), NAME-lens.png (the lens's truth, 8-bit sRGB) and NAME.json
with u_f, B, where the crop lies in the scene, and for reference the PSNR
against the truth of the unblurred photograph and of GEGL lens-blur with
highlights (run on the whole scene, then cropped), over the whole crop and
inside a margin of the largest circle (the truth there saw light from
outside the crop, which a renderer given only the crop cannot).
"""
import json
import os
import sys

import numpy as np
from PIL import Image

import bench
import score

WIDTH, HEIGHT = 200, 150
# Lights on a brick wall beside the subject's head; branches and slats
# blurred before a sharp wall with small lights.
CROPS = {
    "portrait-subject": ("portrait", "subject", 420, 160),
    "fence-background": ("fence", "background", 360, 90),
}


def crop(path, left, top):
    with Image.open(path) as picture:
        return picture.crop((left, top, left + WIDTH, top + HEIGHT))


def psnrs(picture, truth, margin):
    inside = np.zeros(truth.shape[:2], bool)
    inside[margin:-margin, margin:-margin] = True
    return {"whole": round(score.psnr(picture, truth), 2), "inside_margin": round(score.psnr(picture, truth, inside), 2)}


def main(truth_dir, work_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, (scene, focus, left, top) in CROPS.items():
        scene_dir = os.path.join(truth_dir, scene)
        with open(os.path.join(scene_dir, "truth.json")) as file:
            truth = json.load(file)
        chosen = next(f for f in truth["focuses"] if f["name"] == focus)
        files = {"photo": os.path.join(scene_dir, "photo.png"), "nearness": os.path.join(scene_dir, "disparity.png"),
                 "lens": os.path.join(scene_dir, f"lens-{focus}.png")}
        for kind, path in files.items():
            crop(path, left, top).save(os.path.join(out_dir, f"{name}-{kind}.png"), optimize=True)
        lens = np.asarray(crop(files["lens"], left, top).convert("RGB"))
        margin = int(np.ceil(truth.get("largest_circle_px", 22.0)))
        reference = {"photograph": psnrs(np.asarray(crop(files["photo"], left, top).convert("RGB")), lens, margin)}
        gegl = os.path.join(work_dir, f"{scene}-{focus}", bench.file_name("GEGL lens-blur, highlights"))
        if os.path.exists(gegl):
            reference["gegl_lens_blur_highlights"] = psnrs(np.asarray(crop(gegl, left, top).convert("RGB")), lens,
                                                           margin)
        description = {"scene": scene, "focus": focus, "left": left, "top": top, "width": WIDTH, "height": HEIGHT,
                       "focus_depth": chosen["u_f"], "blur": chosen["blur"], "margin_px": margin,
                       "psnr_db": reference}
        with open(os.path.join(out_dir, f"{name}.json"), "w") as file:
            json.dump(description, file, indent=1)
            file.write("\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    main(*sys.argv[1:])
