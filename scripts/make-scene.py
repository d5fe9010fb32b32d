#!/usr/bin/env python3
"""Renders the synthetic scene of the refocus demonstration: a chequered floor
running into the distance with three balls at 3, 6 and 12 m, as a photograph
(RGB PNG) and its depth map (16-bit gray PNG, bright = near, disparity), the
map at half the photograph's size as phones store it.
Usage: make-scene.py PHOTO.png DEPTH.png"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 480, 320
FAR = 40.0
BALLS = [((-1.3, -0.4, 3.0), 0.6, (200, 60, 50)), ((0.7, -0.3, 6.0), 0.7, (60, 170, 80)),
         ((3.2, 0.2, 12.0), 1.2, (60, 90, 200))]
LIGHT = (-0.5, 0.8, -0.4)


def normalised(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


def ray(direction):
    """Distance along z and colour of what the ray from the eye meets."""
    best, colour = FAR, None
    for centre, radius, rgb in BALLS:
        b = sum(d * c for d, c in zip(direction, centre))
        disc = b * b - (sum(c * c for c in centre) - radius * radius)
        if disc <= 0:
            continue
        t = b - math.sqrt(disc)
        z = t * direction[2]
        if 0 < z < best:
            point = tuple(t * d for d in direction)
            normal = normalised(tuple(p - c for p, c in zip(point, centre)))
            shade = 0.25 + 0.75 * max(0.0, sum(n * l for n, l in zip(normal, normalised(LIGHT))))
            best, colour = z, tuple(min(255, int(c * shade)) for c in rgb)
    if direction[1] < 0:  # the floor at y = -1
        t = -1.0 / direction[1]
        z = t * direction[2]
        if z < best:
            x = t * direction[0]
            light = 230 if (math.floor(x * 1.5) + math.floor(z * 1.5)) % 2 == 0 else 70
            fade = max(0.35, 1.0 - z / FAR)
            best, colour = z, (int(light * fade), int(light * fade * 0.95), int(light * fade * 0.85))
    if colour is None:
        sky = max(0.0, direction[1])
        colour = (int(150 + 80 * sky), int(180 + 60 * sky), 235)
    return best, colour


def png(path, width, height, rows, colour_type, bit_depth):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(photo_path, depth_path):
    photo, depth = [], []
    for y in range(HEIGHT):
        photo_row, depth_row = bytearray(), []
        for x in range(WIDTH):
            direction = normalised(((x + 0.5 - WIDTH / 2) / WIDTH * 1.2, (HEIGHT / 2 - y - 0.5) / WIDTH * 1.2, 1.0))
            z, colour = ray(direction)
            photo_row += bytes(colour)
            depth_row.append(z)
        photo.append(bytes(photo_row))
        depth.append(depth_row)
    png(photo_path, WIDTH, HEIGHT, photo, 2, 8)
    # Disparity 1/z, from 1/FAR (black) to 1/2 m (white), at half size.
    rows = []
    for y in range(0, HEIGHT, 2):
        row = bytearray()
        for x in range(0, WIDTH, 2):
            z = sum(depth[y + dy][x + dx] for dy in (0, 1) for dx in (0, 1)) / 4
            u = (1 / z - 1 / FAR) / (1 / 2.0 - 1 / FAR)
            row += struct.pack(">H", max(0, min(65535, round(u * 65535))))
        rows.append(bytes(row))
    png(depth_path, WIDTH // 2, HEIGHT // 2, rows, 0, 16)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
