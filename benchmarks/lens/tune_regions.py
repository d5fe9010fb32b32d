#!/usr/bin/python3
"""The scored regions of every case of the ground truth, for lens_tune.

    tune_regions.py TRUTH_DIR OUT_DIR

For each scene and focus: OUT_DIR/SCENE-FOCUS.txt (u_f and B) and the edge
band and light regions as raw bytes (0 or 1 a pixel, rows top to bottom), made
by score.py's own Truth so that lens_tune scores what score.py scores.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from score import Truth  # noqa: E402


def main(truth_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for scene in sorted(os.listdir(truth_dir)):
        folder = os.path.join(truth_dir, scene)
        if not os.path.isfile(os.path.join(folder, "truth.json")):
            continue
        with open(os.path.join(folder, "truth.json")) as file:
            focuses = json.load(file)["focuses"]
        for focus in focuses:
            if not os.path.isfile(os.path.join(folder, f"lens-{focus['name']}.png")):
                continue
            truth = Truth(folder, focus["name"])
            case = os.path.join(out_dir, f"{scene}-{focus['name']}")
            with open(case + ".txt", "w") as file:
                file.write(f"{folder} {focus['name']} {focus['u_f']} {focus['blur']}\n")
            truth.edges.astype("uint8").tofile(case + ".edges")
            truth.lights.astype("uint8").tofile(case + ".lights")
            print(case, f"edges {truth.edges.mean() * 100:.1f} %, lights {truth.lights.mean() * 100:.1f} %")


if __name__ == "__main__":
    main(*sys.argv[1:3])
