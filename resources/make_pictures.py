#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Draws the two built-in pictures of resources/ (standard library only).

  111.bmp  480 x 360: a white pair of beamed eighth notes with a soft glow on a
           dark slate-blue gradient (the placeholder for audio-only files)
  113.bmp  640 x 480: black

Both are 24-bit bottom-up BMP files. Run by hand after changing the drawing;
the build only embeds the committed files:

  python3 resources/make_pictures.py [--out DIR] [--preview DIR]

--preview also writes 111.png and 113.png for looking at. The output is the
same on every run (no randomness; the gradient is dithered with a fixed
ordered pattern).
"""

import argparse
import math
import os
import struct
import zlib

# ---------------------------------------------------------------------------
# Files


def bmp_bytes(width, height, pixel):
    """A 24-bit bottom-up BMP; pixel(x, y) gives (r, g, b), y = 0 at the top."""
    row_size = (width * 3 + 3) // 4 * 4
    image_size = row_size * height
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + image_size, 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, image_size, 2835, 2835, 0, 0)
    rows = []
    for y in range(height - 1, -1, -1):  # bottom row first
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(row_size - len(row))
        rows.append(bytes(row))
    return header + info + b"".join(rows)


def png_bytes(width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes(pixel(x, y))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------
# Shapes as signed distances (negative inside), in pixels


def ellipse_distance(px, py, cx, cy, a, b, angle):
    """Approximate distance to a rotated ellipse (first-order, exact on it)."""
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = px - cx, py - cy
    u = dx * c + dy * s
    v = -dx * s + dy * c
    k = math.hypot(u / a, v / b)
    if k < 1e-9:
        return -min(a, b)
    grad = math.hypot(u / (a * a), v / (b * b)) / k
    return (k - 1.0) / grad


def segment_distance(px, py, ax, ay, bx, by):
    ex, ey = bx - ax, by - ay
    t = ((px - ax) * ex + (py - ay) * ey) / (ex * ex + ey * ey)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * ex, py - ay - t * ey)


def polygon_distance(px, py, points):
    """Exact distance to a simple polygon, negative inside."""
    d = min(segment_distance(px, py, *points[i], *points[(i + 1) % len(points)])
            for i in range(len(points)))
    inside = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return -d if inside else d


# ---------------------------------------------------------------------------
# The music-note picture

WIDTH, HEIGHT = 480, 360

HEAD_A, HEAD_B = 31.0, 22.0        # note-head semi-axes
HEAD_TILT = math.radians(-22.0)    # heads lean up to the right
HEADS = [(172.0, 262.0), (312.0, 236.0)]
STEM_WIDTH = 8.0
BEAM_THICKNESS = 28.0
BEAM_TOP_LEFT_Y = 92.0

# The stem's right edge touches the head's rightmost point.
_HEAD_REACH = math.sqrt((HEAD_A * math.cos(HEAD_TILT)) ** 2 + (HEAD_B * math.sin(HEAD_TILT)) ** 2)
STEMS = [(cx + _HEAD_REACH - 0.5 - STEM_WIDTH, cx + _HEAD_REACH - 0.5, cy) for cx, cy in HEADS]
_BEAM_SLOPE = (HEADS[1][1] - HEADS[0][1]) / (HEADS[1][0] - HEADS[0][0])
BEAM_LEFT, BEAM_RIGHT = STEMS[0][0], STEMS[1][1]


def beam_top(x):
    return BEAM_TOP_LEFT_Y + _BEAM_SLOPE * (x - BEAM_LEFT)


SHAPES = []
for cx, cy in HEADS:
    SHAPES.append(lambda x, y, cx=cx, cy=cy: ellipse_distance(x, y, cx, cy, HEAD_A, HEAD_B, HEAD_TILT))
for left, right, cy in STEMS:
    stem = [(left, beam_top(left) + 4), (right, beam_top(right) + 4), (right, cy), (left, cy)]
    SHAPES.append(lambda x, y, p=stem: polygon_distance(x, y, p))
BEAM = [(BEAM_LEFT, beam_top(BEAM_LEFT)), (BEAM_RIGHT, beam_top(BEAM_RIGHT)),
        (BEAM_RIGHT, beam_top(BEAM_RIGHT) + BEAM_THICKNESS),
        (BEAM_LEFT, beam_top(BEAM_LEFT) + BEAM_THICKNESS)]
SHAPES.append(lambda x, y: polygon_distance(x, y, BEAM))


def notes_distance(x, y):
    return min(shape(x, y) for shape in SHAPES)


# 4 x 4 ordered-dither thresholds in -0.5 .. 0.5, against banding in the gradient.
BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]

TOP = (50, 60, 104)      # slate blue, lighter at the top
BOTTOM = (14, 17, 36)    # nearly black at the bottom
GLOW = (150, 180, 255)   # a cool white halo
CENTRE = (240.0, 178.0)


def background(x, y):
    t = y / (HEIGHT - 1)
    t = t * t * (3 - 2 * t)  # ease the blend
    colour = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
    # A faint lift behind the notes, fading towards the corners.
    r = math.hypot((x - CENTRE[0]) / 260.0, (y - CENTRE[1]) / 210.0)
    lift = max(0.0, 1.0 - r) ** 2 * 22.0
    return [colour[0] + lift * 0.55, colour[1] + lift * 0.65, colour[2] + lift]


def box_blur(values, width, height, radius):
    """One pass of a (2 radius + 1)-wide box filter along rows, then columns."""
    size = 2 * radius + 1
    rows = [0.0] * (width * height)
    for y in range(height):
        base = y * width
        total = 0.0
        for x in range(-radius, radius + 1):
            if 0 <= x < width:
                total += values[base + x]
        for x in range(width):
            rows[base + x] = total / size
            leave, enter = x - radius, x + radius + 1
            if 0 <= leave < width:
                total -= values[base + leave]
            if enter < width:
                total += values[base + enter]
    out = [0.0] * (width * height)
    for x in range(width):
        total = 0.0
        for y in range(-radius, radius + 1):
            if 0 <= y < height:
                total += rows[y * width + x]
        for y in range(height):
            out[y * width + x] = total / size
            leave, enter = y - radius, y + radius + 1
            if 0 <= leave < height:
                total -= rows[leave * width + x]
            if enter < height:
                total += rows[enter * width + x]
    return out


def gaussian_blur(values, width, height, sigma):
    """Three box passes approximate a Gaussian of this sigma."""
    radius = max(1, int(round((math.sqrt(4 * sigma * sigma + 1) - 1) / 2)))
    for _ in range(3):
        values = box_blur(values, width, height, radius)
    return values


def draw_music_notes():
    """The picture as rows of (r, g, b)."""
    coverage = [0.0] * (WIDTH * HEIGHT)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            # Sampled at the pixel centre; one pixel of smooth edge.
            d = notes_distance(x + 0.5, y + 0.5)
            coverage[y * WIDTH + x] = max(0.0, min(1.0, 0.5 - d))
    # The halo: the notes' own shape blurred, a tight bright part and a wide faint one.
    tight = gaussian_blur(coverage, WIDTH, HEIGHT, 5.0)
    wide = gaussian_blur(coverage, WIDTH, HEIGHT, 22.0)
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            i = y * WIDTH + x
            colour = background(x, y)
            glow = min(1.0, 1.25 * tight[i] + 1.1 * wide[i])
            colour = [c + (g - c) * glow for c, g in zip(colour, GLOW)]
            colour = [c + (255.0 - c) * coverage[i] for c in colour]
            dither = (BAYER[y % 4][x % 4] + 0.5) / 16.0 - 0.5
            row.append(tuple(max(0, min(255, int(math.floor(c + 0.5 + dither)))) for c in colour))
        rows.append(row)
    return lambda x, y: rows[y][x]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=here, help="folder for the BMP files (default: resources/)")
    parser.add_argument("--preview", help="also write PNG copies into this folder")
    args = parser.parse_args()

    notes = draw_music_notes()
    black = lambda x, y: (0, 0, 0)
    pictures = [("111", WIDTH, HEIGHT, notes), ("113", 640, 480, black)]
    for name, w, h, pixel in pictures:
        with open(os.path.join(args.out, name + ".bmp"), "wb") as f:
            f.write(bmp_bytes(w, h, pixel))
        if args.preview:
            os.makedirs(args.preview, exist_ok=True)
            with open(os.path.join(args.preview, name + ".png"), "wb") as f:
                f.write(png_bytes(w, h, pixel))


if __name__ == "__main__":
    main()
