#!/usr/bin/python3
"""Crops of the lens benchmark for the documentation, 240 x 160 each.

    crops.py TRUTH_DIR BENCH_WORK_DIR OUT_DIR

For each case below: the photograph, the lens's truth, zevra apply lens and
GEGL lens-blur with highlights, as OUT_DIR/SCENE-FOCUS-{photo,truth,zevra,gegl}.png.
A picture that a tool did not make (zevra without the lens filter) is left out.
"""
import os
import sys

from PIL import Image

import bench

SIZE = (240, 160)
# Left and top of a crop where the tools differ most: lights beside the
# subject's head and behind the plant, branches and slats blurred before a
# sharp wall, a near ball blurred before sharp bricks.
CASES = {
    ("portrait", "subject"): (470, 140),
    ("portrait", "near"): (0, 150),
    ("fence", "background"): (300, 150),
    ("floor", "far"): (720, 80),
}


def main(truth_dir, work_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for (scene, focus), (left, top) in CASES.items():
        case_dir = os.path.join(work_dir, f"{scene}-{focus}")
        sources = {
            "photo": os.path.join(truth_dir, scene, "photo.png"),
            "truth": os.path.join(truth_dir, scene, f"lens-{focus}.png"),
            "zevra": os.path.join(case_dir, bench.file_name("zevra lens")),
            "gegl": os.path.join(case_dir, bench.file_name("GEGL lens-blur, highlights")),
        }
        for name, source in sources.items():
            if not os.path.exists(source):
                continue
            with Image.open(source) as picture:
                crop = picture.convert("RGB").crop((left, top, left + SIZE[0], top + SIZE[1]))
                crop.save(os.path.join(out_dir, f"{scene}-{focus}-{name}.png"), optimize=True)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    main(*sys.argv[1:])
