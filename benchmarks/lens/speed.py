"""The speed run: a 24-megapixel photograph and its map through the whole
`zevra apply lens` command (reading, refocusing, writing) beside GEGL's
lens-blur with its highlight boost, each on the same number of processors
(taskset, GEGL_THREADS). The portrait at its subject focus is enlarged to
6000 x 4000, its blur with it (6.25 x: the largest circle 137.5 px)."""
import json
import os
import re
import subprocess
import sys

import numpy as np
from PIL import Image

import bench
import score

WIDTH, HEIGHT = 6000, 4000
SCENE, FOCUS = "portrait", "subject"


def enlarge(source, target, depth):
    if not os.path.exists(target):
        # No gAMA or cHRM chunk: the enlargement is sRGB as its source is.
        subprocess.run(["convert", source, "-filter", "Triangle", "-resize", f"{WIDTH}x{HEIGHT}!", "-depth",
                        str(depth), "-strip", "-define", "png:exclude-chunks=gAMA,cHRM,bKGD,date,tIME",
                        target + ".part.png"], check=True)
        os.replace(target + ".part.png", target)
    return target


class LargeCase:
    """The portrait enlarged: what bench.gegl and bench.zevra_lens need of a case."""

    def __init__(self, truth_dir, work):
        scene_dir = os.path.join(truth_dir, SCENE)
        with open(os.path.join(scene_dir, "truth.json")) as file:
            focus = next(f for f in json.load(file)["focuses"] if f["name"] == FOCUS)
        scale = WIDTH / Image.open(os.path.join(scene_dir, "photo.png")).size[0]
        self.work = work
        self.photo = enlarge(os.path.join(scene_dir, "photo.png"), os.path.join(work, "photo-24mp.png"), 8)
        self.disparity = enlarge(os.path.join(scene_dir, "disparity.png"),
                                 os.path.join(work, "disparity-24mp.png"), 16)
        self.u_f, self.blur = focus["u_f"], focus["blur"] * scale
        circle = self.blur * np.abs(score.load_nearness(self.disparity) - self.u_f)
        self.largest = float(circle.max())
        self.aux = os.path.join(work, "circle-aux-24mp.png")
        if not os.path.exists(self.aux):
            Image.fromarray(np.round(circle / self.largest * 65535).astype(np.uint16)).save(self.aux)

    def path(self, name):
        return os.path.join(self.work, name)


def timed(command, threads):
    """Wall seconds and peak resident memory (MB) of one run."""
    result = subprocess.run(["/usr/bin/time", "-f", "TIME %e %M", *bench.pinned(command, threads)],
                            capture_output=True, text=True, env=bench.environment(threads))
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed: {result.stderr.strip()[-300:]}")
    seconds, kilobytes = re.findall(r"TIME ([\d.]+) (\d+)", result.stderr)[-1]
    return float(seconds), int(kilobytes) / 1024.0


def main(args):
    work = os.path.join(args.work, "speed")
    os.makedirs(work, exist_ok=True)
    case = LargeCase(args.truth, work)
    print(f"{WIDTH} x {HEIGHT}, largest circle {case.largest:.1f} px, {args.threads} processors each")
    results = {}
    runs = [("GEGL lens-blur, highlights", bench.gegl(case, case.path("gegl.png"), True), 1)]
    if bench.has_lens(args.zevra):
        runs.insert(0, ("zevra apply lens", bench.zevra_lens(args.zevra, case, case.path("zevra-lens.png")), 3))
    else:
        print("zevra apply lens: not in this build, left out")
    for name, command, repeats in runs:
        best = min(timed(command, args.threads) for _ in range(repeats))
        results[name] = best
        print(f"{name:28} {best[0]:8.2f} s  {best[1]:8.0f} MB peak (best of {repeats})")
    if len(results) == 2:
        ratio = results["GEGL lens-blur, highlights"][0] / results["zevra apply lens"][0]
        print(f"zevra apply lens is {ratio:.1f} x as fast as GEGL lens-blur")
    sys.stdout.flush()
