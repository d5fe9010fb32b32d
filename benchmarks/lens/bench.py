#!/usr/bin/python3
"""Every refocusing tool on every scene and focus of the ground truth, scored.

    bench.py TRUTH_DIR WORK_DIR --zevra ZEVRA [--threads 4] [--repeats 3] [--results FILE]
    bench.py TRUTH_DIR WORK_DIR --zevra ZEVRA --speed [--threads 4]

Each tool gets the blur the lens had, as well as its own controls let it say:
the circle of confusion r = B * |u - u_f| of every pixel, from the scene's
nearness map and the focus's u_f and B (truth.json).

- GEGL lens-blur: radius = the largest circle in the picture, and its aux
  input each pixel's circle divided by that (a 16-bit gray image read as it
  is: aux 0.5 at radius 20 makes a disc of radius 10.5). With highlights:
  highlight-factor 0.5 between thresholds 0.9 and 1.0.
- G'MIC fx_blur_dof, the user-defined map (bottom layer, 8 bits): it splits
  the map into 64 levels, stretched from its least to its greatest value,
  and gives level k a Gaussian of sigma amplitude * (k + 1) / 63 per cent of
  the picture's larger side; G'MIC's Gaussian comes out 1.18 x that sigma
  (measured on a point). The amplitude makes the widest Gaussian's sigma r/2,
  the spread of a uniform disc of radius r.
- zevra apply depth --depth-map: Depth's radius is (full scale - mask) x the
  strength's factor, full blur (mask 0) being 5.1, 12.75, 25.5 or 51 px with
  space, ctrl, no key or shift; the mask from the map falls linearly from
  full scale at u_f to 0 at |u - u_f| = --full-blur-at (with --in-focus 0).
  So radius = c x r where full-blur-at = full blur / (c B), up to the full
  blur; full-blur-at is at most 1, where it would be larger the radius is
  that much too large. Of the four keys, the one whose radii differ least
  from c x r on average over the picture. c = 1 and c = 1.37 (Depth's
  falloff spreads like a disc of 0.73 of its radius).
- zevra apply lens with --focus-depth u_f --blur B --in-focus 0, once the
  tool has the filter.
- The photograph itself, unblurred.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

DEPTH_FULL_BLUR = {"space": 5.1, "ctrl": 12.75, None: 25.5, "shift": 51.0}
GMIC_LEVELS = 64
GMIC_SIGMA_GAIN = 1.18
GEGL_HIGHLIGHTS = ["highlight-factor=0.5", "highlight-threshold-low=0.9", "highlight-threshold-high=1.0"]


class Case:
    def __init__(self, truth_dir, scene, focus, work_dir):
        self.scene_dir = os.path.join(truth_dir, scene)
        self.name = f"{scene}/{focus}"
        self.truth = score.Truth(self.scene_dir, focus)
        self.photo = os.path.join(self.scene_dir, "photo.png")
        self.disparity = os.path.join(self.scene_dir, "disparity.png")
        self.work = os.path.join(work_dir, f"{scene}-{focus}")
        os.makedirs(self.work, exist_ok=True)
        nearness = score.load_nearness(self.disparity)
        self.u_f, self.blur = self.truth.focus["u_f"], self.truth.focus["blur"]
        self.distance = np.abs(nearness - self.u_f)
        self.circle = circle = self.blur * self.distance
        self.largest = float(circle.max())
        self.width = nearness.shape[1]
        self.height = nearness.shape[0]
        self.aux = self.path("circle-aux.png")
        Image.fromarray(np.round(circle / self.largest * 65535).astype(np.uint16)).save(self.aux)
        self.map8 = self.path("circle-8bit.png")
        Image.fromarray(np.round(circle / self.largest * 255).astype(np.uint8)).save(self.map8)

    def path(self, name):
        return os.path.join(self.work, name)


def gegl(case, out, highlights):
    return ["gegl", case.photo, "-o", out, "--", "lens-blur", f"radius={case.largest:.3f}",
            *(GEGL_HIGHLIGHTS if highlights else []), "aux=[", "load", f"path={case.aux}", "]"]


def gmic(case, out):
    sigma = case.largest / 2.0 / GMIC_SIGMA_GAIN
    amplitude = 100.0 * sigma / max(case.width, case.height) * (GMIC_LEVELS - 1) / GMIC_LEVELS
    return ["gmic", "-v", "-1", case.photo, case.map8,
            "fx_blur_dof", f"{amplitude:.5f},{GMIC_LEVELS},1,0,50,50,30,30,0,1,0,0", "round", "cut", "0,255",
            "o", out]


def depth_settings(case, gain):
    """The key and --full-blur-at whose radii come nearest to gain x the
    circle over the picture's pixels (the mean absolute difference)."""
    def settings(full):
        return min(1.0, full / (gain * case.blur))

    def error(full):
        radius = np.minimum(full, full * case.distance / settings(full))
        return float(np.abs(radius - gain * case.circle).mean())

    key = min(DEPTH_FULL_BLUR, key=lambda k: error(DEPTH_FULL_BLUR[k]))
    return key, settings(DEPTH_FULL_BLUR[key])


def zevra_depth(zevra, case, out, gain):
    key, full_blur_at = depth_settings(case, gain)
    return [zevra, "apply", "depth", case.photo, "--depth-map", case.disparity, "--focus-depth",
            f"{case.u_f:.6f}", "--in-focus", "0", "--full-blur-at", f"{full_blur_at:.6f}",
            *(["--keys", key] if key else []), "-o", out]


def zevra_lens(zevra, case, out):
    return [zevra, "apply", "lens", case.photo, "--depth-map", case.disparity, "--focus-depth",
            f"{case.u_f:.6f}", "--blur", f"{case.blur:.4f}", "--in-focus", "0", "-o", out]


def has_lens(zevra):
    result = subprocess.run([zevra, "apply", "--help"], capture_output=True, text=True)
    return "apply lens" in result.stdout + result.stderr


def tools(zevra):
    listed = [
        ("photograph, unblurred", None),
        ("GEGL lens-blur", lambda c, o: gegl(c, o, False)),
        ("GEGL lens-blur, highlights", lambda c, o: gegl(c, o, True)),
        ("G'MIC fx_blur_dof", gmic),
        ("zevra depth, radius = circle", lambda c, o: zevra_depth(zevra, c, o, 1.0)),
        ("zevra depth, radius = 1.37 circle", lambda c, o: zevra_depth(zevra, c, o, 1.37)),
    ]
    if has_lens(zevra):
        listed.append(("zevra lens", lambda c, o: zevra_lens(zevra, c, o)))
    else:
        print("zevra apply lens: not in this build, left out", file=sys.stderr)
    return listed


def pinned(command, threads):
    return ["taskset", "-c", f"0-{threads - 1}", *command]


def environment(threads):
    env = dict(os.environ)
    env.update(GEGL_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
    return env


def run(command, threads):
    start = time.perf_counter()
    result = subprocess.run(pinned(command, threads), capture_output=True, text=True, env=environment(threads))
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({result.returncode}): {result.stderr.strip()[-300:]}")
    return seconds


def file_name(tool):
    return re.sub(r"[^a-z0-9]+", "-", tool.lower()).strip("-") + ".png"


def cases_of(truth_dir):
    for scene in sorted(os.listdir(truth_dir)):
        path = os.path.join(truth_dir, scene, "truth.json")
        if os.path.exists(path):
            with open(path) as file:
                for focus in json.load(file)["focuses"]:
                    yield scene, focus["name"]


def quality(args):
    listed = tools(args.zevra)
    rows = []
    for scene, focus in cases_of(args.truth):
        case = Case(args.truth, scene, focus, args.work)
        for tool, command in listed:
            out = case.photo if command is None else case.path(file_name(tool))
            try:
                seconds = 0.0 if command is None else min(
                    run(command(case, out), args.threads) for _ in range(args.repeats))
                scores = case.truth.score(score.load_rgb8(out))
            except (RuntimeError, ValueError, OSError) as error:
                print(f"{case.name} {tool}: {error}", file=sys.stderr)
                continue
            rows.append({"case": case.name, "tool": tool, "seconds": seconds, **scores})
            print(f"{case.name:22} {tool:34} {scores['whole']:6.2f} {scores['edges']:6.2f} "
                  f"{scores['lights']:6.2f} {scores['ssim']:.4f} {seconds:6.2f} s", file=sys.stderr)
    return rows


def table(rows):
    """The means per tool, then each case's whole / edges / lights PSNR."""
    tools_seen = list(dict.fromkeys(row["tool"] for row in rows))
    cases = list(dict.fromkeys(row["case"] for row in rows))
    lines = [f"Means over the {len(cases)} cases (lights: over the cases with lights out of focus):", "",
             "| tool | whole dB | edges dB | lights dB | SSIM | time s |", "|---|---:|---:|---:|---:|---:|"]
    for tool in tools_seen:
        mine = [row for row in rows if row["tool"] == tool]
        # A case whose lights are all in focus has no light region; the lights' mean leaves it out.
        mean = {key: float(np.nanmean([row[key] for row in mine])) for key in
                ("whole", "edges", "lights", "ssim", "seconds")}
        note = "" if len(mine) == len(cases) else f" ({len(mine)} of {len(cases)} cases)"
        lines.append(f"| {tool}{note} | {mean['whole']:.2f} | {mean['edges']:.2f} | {mean['lights']:.2f} | "
                     f"{mean['ssim']:.4f} | {mean['seconds']:.2f} |")
    lines += ["", "Each case, PSNR whole / edges / lights in dB (- where no light is out of focus):", "",
              "| tool | " + " | ".join(cases) + " |", "|---|" + "---:|" * len(cases)]
    for tool in tools_seen:
        cells = []
        for case in cases:
            row = next((r for r in rows if r["tool"] == tool and r["case"] == case), None)
            lights = "-" if row is None or np.isnan(row["lights"]) else f"{row['lights']:.1f}"
            cells.append("failed" if row is None else f"{row['whole']:.1f} / {row['edges']:.1f} / {lights}")
        lines.append(f"| {tool} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("truth")
    parser.add_argument("work")
    parser.add_argument("--zevra", required=True)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=3, help="runs of each tool, the best time counts")
    parser.add_argument("--results", help="the rows as JSON")
    parser.add_argument("--speed", action="store_true", help="the 24-megapixel speed run instead")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.speed:
        import speed
        speed.main(args)
        return
    rows = quality(args)
    if args.results:
        with open(args.results, "w") as file:
            json.dump(rows, file, indent=1)
    print(table(rows))


if __name__ == "__main__":
    main()
