#!/usr/bin/python3
"""Makes Emberly's artwork: the six warm backdrop paintings, the flame icon
(SVG, PNG renders, tray .ico).

Everything is drawn from code with a fixed seed, so a run gives the same
files again. Needs Debian's python3-pil and python3-numpy:

    apt-get install python3-pil python3-numpy
    /usr/bin/python3 tools/art/art.py            # writes web/img, web/public/icons
    /usr/bin/python3 tools/art/art.py --only icons

The scenes are painted in layers (walls, furniture, fire, light), then
turned into brush strokes that sample the layered picture, so they read as
paintings rather than vector drawings.
"""

import argparse
import io
import math
import os
import random

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
W, H = 1677, 938
MAX_JPEG = 580 * 1024  # under the 600 KB budget with some room

# ---------------------------------------------------------------- helpers


def hexrgb(h):
    h = h.lstrip("#")
    return np.array([int(h[i:i + 2], 16) / 255.0 for i in (0, 2, 4)])


class Canvas:
    """A float RGB picture that shapes are blended onto through soft masks."""

    def __init__(self, w=W, h=H, seed=1):
        self.w, self.h = w, h
        self.px = np.zeros((h, w, 3))
        self.rng = random.Random(seed)
        self.nrng = np.random.default_rng(seed)
        ys, xs = np.mgrid[0:h, 0:w]
        self.xs, self.ys = xs.astype(float), ys.astype(float)

    # masks ------------------------------------------------------------
    def mask(self, draw_fn, blur=0.0):
        m = Image.new("L", (self.w, self.h), 0)
        draw_fn(ImageDraw.Draw(m))
        if blur:
            m = m.filter(ImageFilter.GaussianBlur(blur))
        return np.asarray(m, dtype=float) / 255.0

    def paint(self, m, color, alpha=1.0):
        c = hexrgb(color) if isinstance(color, str) else np.asarray(color)
        a = (m * alpha)[..., None]
        self.px = self.px * (1 - a) + c * a

    def paint_layer(self, m, layer, alpha=1.0):
        a = (m * alpha)[..., None]
        self.px = self.px * (1 - a) + layer * a

    def poly(self, pts, color, blur=1.0, alpha=1.0):
        self.paint(self.mask(lambda d: d.polygon(pts, fill=255), blur), color, alpha)

    def rect(self, box, color, blur=1.0, alpha=1.0, radius=0):
        def f(d):
            if radius:
                d.rounded_rectangle(box, radius, fill=255)
            else:
                d.rectangle(box, fill=255)
        self.paint(self.mask(f, blur), color, alpha)

    def ellipse(self, box, color, blur=1.0, alpha=1.0):
        self.paint(self.mask(lambda d: d.ellipse(box, fill=255), blur), color, alpha)

    def line(self, pts, color, width, blur=1.0, alpha=1.0):
        self.paint(self.mask(lambda d: d.line(pts, fill=255, width=width, joint="curve"), blur),
                   color, alpha)

    # gradients and light ---------------------------------------------
    def vgrad(self, top, bottom, y0=0, y1=None):
        y1 = self.h if y1 is None else y1
        t = np.clip((self.ys - y0) / max(1, y1 - y0), 0, 1)[..., None]
        return hexrgb(top) * (1 - t) + hexrgb(bottom) * t

    def region(self, box):
        x0, y0, x1, y1 = box
        return ((self.xs >= x0) & (self.xs < x1) & (self.ys >= y0) & (self.ys < y1)).astype(float)

    def glow(self, cx, cy, r, color, strength=1.0, sx=1.0, sy=1.0):
        """Adds light: a soft disc that brightens what is under it."""
        d2 = ((self.xs - cx) / (r * sx)) ** 2 + ((self.ys - cy) / (r * sy)) ** 2
        g = np.exp(-d2) * strength
        self.px = self.px + hexrgb(color) * g[..., None]

    def shade(self, cx, cy, r, amount=0.5):
        """Darkens away from a light: the room falls into shadow."""
        d = np.sqrt((self.xs - cx) ** 2 + (self.ys - cy) ** 2) / r
        f = 1 - amount * np.clip(d, 0, 1.6) / 1.6
        self.px = self.px * f[..., None]

    def noise(self, scale, amp):
        """Low-frequency blotches, the uneven colour of paint and plaster."""
        sw, sh = max(2, self.w // scale), max(2, self.h // scale)
        n = self.nrng.random((sh, sw))
        img = Image.fromarray((n * 255).astype(np.uint8)).resize((self.w, self.h), Image.BICUBIC)
        n = np.asarray(img, dtype=float) / 255.0 - 0.5
        self.px = self.px * (1 + amp * n[..., None])

    def image(self):
        # Over-bright light keeps its hue: scale the pixel down instead of
        # clipping each channel (clipped orange turns yellow, then olive
        # under the page's darkening).
        peak = np.maximum(self.px.max(axis=2, keepdims=True), 1.0)
        return Image.fromarray((np.clip(self.px / peak, 0, 1) * 255).astype(np.uint8))


def brush(img, seed, passes=((9, 26, 0.55), (5, 14, 0.9), (3, 8, 1.6))):
    """Repaints a picture as short strokes that follow its edges.

    Each pass is (width, length, density): broad strokes first, finer ones
    where the picture has detail, like a painter working up a canvas.
    """
    rng = random.Random(seed)
    src = np.asarray(img, dtype=float)
    gray = src.mean(axis=2)
    soft = Image.fromarray(gray.astype(np.uint8)).filter(ImageFilter.GaussianBlur(3))
    gy, gx = np.gradient(np.asarray(soft, dtype=float))
    mag = np.hypot(gx, gy)
    out = img.filter(ImageFilter.GaussianBlur(2)).copy()
    draw = ImageDraw.Draw(out)
    h, w = gray.shape
    for width, length, density in passes:
        n = int(w * h / (width * length) * density)
        for _ in range(n):
            x, y = rng.randrange(w), rng.randrange(h)
            if width <= 3 and mag[y, x] < 4 and rng.random() < 0.8:
                continue  # fine strokes only where there is detail
            # Strokes run along edges (across the gradient), with a tremor.
            ang = math.atan2(gy[y, x], gx[y, x]) + math.pi / 2 if mag[y, x] > 1.5 \
                else rng.uniform(-0.5, 0.5) - 0.3
            ang += rng.uniform(-0.35, 0.35)
            ln = length * rng.uniform(0.6, 1.3)
            dx, dy = math.cos(ang) * ln / 2, math.sin(ang) * ln / 2
            r, g, b = src[y, x]
            j = rng.uniform(-9, 9)
            col = (int(min(255, max(0, r + j))), int(min(255, max(0, g + j * 0.8))),
                   int(min(255, max(0, b + j * 0.6))))
            draw.line((x - dx, y - dy, x + dx, y + dy), fill=col, width=width)
    return out


def finish(img, seed, warmth=1.0):
    """Grades the painting warm, adds a vignette and canvas grain."""
    a = np.asarray(img, dtype=float) / 255.0
    h, w, _ = a.shape
    ys, xs = np.mgrid[0:h, 0:w]
    d = np.sqrt(((xs - w / 2) / (w / 2)) ** 2 + ((ys - h / 2) / (h / 2)) ** 2)
    a = a * (1 - 0.38 * np.clip(d - 0.35, 0, 1)[..., None])
    a[..., 0] *= 1 + 0.04 * warmth
    a[..., 2] *= 1 - 0.08 * warmth
    rng = np.random.default_rng(seed)
    grain = Image.fromarray((rng.random((h // 2, w // 2)) * 255).astype(np.uint8)).resize(
        (w, h), Image.BILINEAR)
    a = a + (np.asarray(grain, dtype=float) / 255.0 - 0.5)[..., None] * 0.035
    out = Image.fromarray((np.clip(a, 0, 1) * 255).astype(np.uint8))
    return out.filter(ImageFilter.GaussianBlur(0.6))


def save_jpeg(img, path):
    """Saves at the best quality that stays within the size budget."""
    for q in range(86, 50, -3):
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=q, optimize=True, progressive=True, subsampling=2)
        if buf.tell() <= MAX_JPEG:
            break
    with open(path, "wb") as f:
        f.write(buf.getvalue())
    return q, buf.tell()


# ------------------------------------------------------------- scene parts


def room(c, wall_top, wall_bottom, floor_y, floor_top, floor_bottom, plank=True):
    c.px = c.vgrad(wall_top, wall_bottom, 0, floor_y)
    c.paint_layer(c.region((0, floor_y, c.w, c.h)), c.vgrad(floor_top, floor_bottom, floor_y, c.h))
    c.noise(40, 0.18)
    c.noise(9, 0.06)
    if plank:
        # Floor boards converge a little towards the back wall.
        for i in range(-14, 30):
            x0 = i * 90
            c.line([(c.w / 2 + (x0 - c.w / 2) * 0.55, floor_y), (x0, c.h)], "#1c0f07", 2, 1.2, 0.35)
        for k in range(1, 6):
            y = floor_y + (c.h - floor_y) * (k / 6) ** 1.4
            c.line([(0, y), (c.w, y)], "#1c0f07", 1, 1.0, 0.15)
    c.rect((0, floor_y - 14, c.w, floor_y + 2), "#2b170c", 1.5, 0.9)  # skirting


def flames(c, cx, base_y, width, height, seed, strength=1.0):
    """A log fire: tongues of flame over glowing embers, with its light."""
    rng = random.Random(seed)
    # logs
    for k in range(3):
        y = base_y - 8 - k * 10
        c.poly([(cx - width * 0.55 + k * 14, y + 8), (cx + width * 0.5 - k * 10, y - 6),
                (cx + width * 0.52 - k * 10, y + 12), (cx - width * 0.53 + k * 14, y + 24)],
               "#3a2114", 2)
    c.glow(cx, base_y - 10, width * 0.55, "#ff5a10", 0.8 * strength, 1.0, 0.35)
    colors = ["#b8360a", "#d9530f", "#ef7a16", "#f7a53a", "#ffd08a"]
    for layer, col in enumerate(colors):
        scale = 1 - layer * 0.17
        for _ in range(7 - layer):
            x = cx + rng.uniform(-width * 0.4, width * 0.4) * scale
            hgt = height * rng.uniform(0.55, 1.0) * scale
            wd = width * rng.uniform(0.12, 0.22) * scale
            sway = rng.uniform(-wd * 0.9, wd * 0.9)
            pts = [(x - wd, base_y - 12), (x - wd * 0.8, base_y - hgt * 0.35),
                   (x - wd * 0.2 + sway * 0.5, base_y - hgt * 0.7), (x + sway, base_y - hgt),
                   (x + wd * 0.3 + sway * 0.4, base_y - hgt * 0.62),
                   (x + wd * 0.9, base_y - hgt * 0.3), (x + wd, base_y - 12)]
            c.poly(pts, col, 4 + layer, 0.85)
    c.glow(cx, base_y - height * 0.45, height * 1.1, "#ff8a2a", 0.35 * strength, 1.3, 1.0)
    c.glow(cx, base_y - height * 0.3, height * 0.5, "#ffb060", 0.3 * strength)
    # sparks
    for _ in range(26):
        x = cx + rng.uniform(-width * 0.5, width * 0.5)
        y = base_y - height * rng.uniform(0.8, 2.1)
        r = rng.uniform(1.2, 2.6)
        c.ellipse((x - r, y - r, x + r, y + r), "#ffd48a", 1.0, rng.uniform(0.5, 1.0))


def fireplace(c, cx, top, bottom, width, stone="#3e3129", seed=3):
    """A stone fireplace with its mantel; returns the hearth opening."""
    rng = random.Random(seed)
    x0, x1 = cx - width / 2, cx + width / 2
    c.rect((x0, top, x1, bottom), stone, 2)
    # stones
    y = top + 60
    while y < bottom:
        x = x0 + rng.uniform(-30, 0)
        hgt = rng.uniform(34, 52)
        while x < x1:
            wd = rng.uniform(60, 120)
            tone = rng.uniform(-0.10, 0.08)
            col = np.clip(hexrgb(stone) * (1 + tone) + tone * 0.1, 0, 1)
            c.rect((max(x0, x + 3), y + 3, min(x1, x + wd - 3), min(bottom, y + hgt - 3)),
                   col, 2.5, 0.9, radius=8)
            x += wd
        y += hgt
    # mantel
    c.rect((x0 - 40, top + 40, x1 + 40, top + 72), "#4a2a16", 1.5)
    c.rect((x0 - 40, top + 40, x1 + 40, top + 46), "#6b3e20", 1.5, 0.8)
    opening = (cx - width * 0.32, top + 150, cx + width * 0.32, bottom - 24)
    ox0, oy0, ox1, oy1 = opening
    c.rect((ox0, oy0, ox1, oy1), "#140a06", 3, radius=60)
    c.rect((ox0 - 30, oy1, ox1 + 30, bottom + 14), "#3d3029", 2)  # hearth stone
    return opening


def window(c, box, sky_top, sky_bottom, seed, trees=True, panes=(2, 3)):
    x0, y0, x1, y1 = box
    rng = random.Random(seed)
    c.rect((x0 - 18, y0 - 18, x1 + 18, y1 + 22), "#3b2314", 2)
    c.paint_layer(c.region(box), c.vgrad(sky_top, sky_bottom, y0, y1))
    if trees:
        for _ in range(9):
            tx = rng.uniform(x0 - 40, x1 + 40)
            ty = rng.uniform(y0 + (y1 - y0) * 0.35, y1)
            r = rng.uniform(40, 90)
            col = rng.choice(["#8a3b12", "#a4501a", "#6e2f10", "#b86a22", "#5a2a12"])
            m = c.mask(lambda d: d.ellipse((tx - r, ty - r, tx + r, ty + r), fill=255), 6)
            c.paint(m * c.region(box), col, 0.85)
        c.paint(c.region((x0, y1 - (y1 - y0) * 0.12, x1, y1)), "#2a160c", 0.9)
    cols, rows = panes
    for i in range(1, cols):
        x = x0 + (x1 - x0) * i / cols
        c.rect((x - 5, y0, x + 5, y1), "#3b2314", 1.5)
    for j in range(1, rows):
        y = y0 + (y1 - y0) * j / rows
        c.rect((x0, y - 4, x1, y + 4), "#3b2314", 1.5)
    c.rect((x0 - 30, y1 + 10, x1 + 30, y1 + 30), "#4a2a16", 1.5)  # sill


def candle(c, x, base, height, width, seed, lit=True):
    c.rect((x - width / 2, base - height, x + width / 2, base), "#efe2c8", 1.5, radius=4)
    c.rect((x - width / 2, base - height, x - width / 2 + width * 0.3, base), "#c9b595", 2, 0.6)
    if lit:
        fy = base - height - 10
        c.ellipse((x - 4, fy - 16, x + 4, fy + 6), "#ffd27a", 2)
        c.ellipse((x - 2, fy - 8, x + 2, fy + 4), "#fff8e0", 1.5)
        c.glow(x, fy - 4, 70, "#ffb347", 0.45)
        c.glow(x, fy - 4, 220, "#ff8c2a", 0.18)


def armchair(c, x, y, w, h, color, shade="#2a140a"):
    c.rect((x, y + h * 0.1, x + w, y + h * 0.8), color, 3, radius=40)          # back
    c.rect((x - w * 0.12, y + h * 0.45, x + w * 0.16, y + h), color, 3, radius=30)
    c.rect((x + w * 0.84, y + h * 0.45, x + w * 1.12, y + h), color, 3, radius=30)
    c.rect((x + w * 0.1, y + h * 0.62, x + w * 0.9, y + h * 0.95), color, 3, radius=20)
    c.rect((x + w * 0.1, y + h * 0.9, x + w * 0.9, y + h), shade, 4, 0.6)


def dog(c, cx, cy, s):
    """A curled-up sleeping dog on the rug."""
    fur, dark, light = "#8a5632", "#4a2a16", "#c08a5a"
    c.ellipse((cx - 150 * s, cy - 60 * s, cx + 150 * s, cy + 62 * s), fur, 3)   # body
    c.ellipse((cx - 120 * s, cy - 50 * s, cx + 60 * s, cy + 10 * s), light, 14, 0.35)
    c.ellipse((cx + 90 * s, cy - 30 * s, cx + 210 * s, cy + 60 * s), fur, 3)   # haunch
    c.poly([(cx + 180 * s, cy + 30 * s), (cx + 60 * s, cy + 70 * s), (cx - 60 * s, cy + 72 * s),
            (cx - 90 * s, cy + 58 * s), (cx + 40 * s, cy + 50 * s)], dark, 4, 0.9)  # tail
    c.ellipse((cx - 205 * s, cy - 10 * s, cx - 95 * s, cy + 70 * s), fur, 3)   # head
    c.ellipse((cx - 250 * s, cy + 22 * s, cx - 180 * s, cy + 66 * s), light, 3)  # muzzle
    c.ellipse((cx - 256 * s, cy + 26 * s, cx - 238 * s, cy + 40 * s), "#1a0d07", 2)  # nose
    c.poly([(cx - 150 * s, cy - 4 * s), (cx - 110 * s, cy + 4 * s), (cx - 120 * s, cy + 70 * s),
            (cx - 150 * s, cy + 60 * s)], dark, 3)  # ear
    c.line([(cx - 200 * s, cy + 22 * s), (cx - 180 * s, cy + 26 * s)], "#1a0d07", 3, 1)  # eye
    c.ellipse((cx - 130 * s, cy + 40 * s, cx - 20 * s, cy + 72 * s), light, 3)  # paws
    c.glow(cx - 60 * s, cy - 50 * s, 140 * s, "#ff9a3c", 0.18)


def rug(c, cx, cy, rx, ry, color, border):
    c.ellipse((cx - rx, cy - ry, cx + rx, cy + ry), border, 2)
    c.ellipse((cx - rx * 0.9, cy - ry * 0.86, cx + rx * 0.9, cy + ry * 0.86), color, 2)
    c.ellipse((cx - rx * 0.6, cy - ry * 0.55, cx + rx * 0.6, cy + ry * 0.55), border, 3, 0.35)


def leaves(c, seed, n, box, colors=("#b8561c", "#d97b2b", "#8f3a13", "#e3a03f")):
    rng = random.Random(seed)
    x0, y0, x1, y1 = box
    for _ in range(n):
        x, y = rng.uniform(x0, x1), rng.uniform(y0, y1)
        r = rng.uniform(7, 16)
        a = rng.uniform(0, math.pi)
        pts = [(x + math.cos(a) * r, y + math.sin(a) * r * 0.5),
               (x + math.cos(a + 1.6) * r * 0.45, y + math.sin(a + 1.6) * r * 0.45),
               (x - math.cos(a) * r, y - math.sin(a) * r * 0.5),
               (x - math.cos(a + 1.6) * r * 0.45, y - math.sin(a + 1.6) * r * 0.45)]
        c.poly(pts, rng.choice(colors), 1.2, 0.9)


def pumpkin(c, x, y, r, color="#d2691e"):
    for k, dx in enumerate((-0.5, 0.5, -0.25, 0.25, 0)):
        tone = np.clip(hexrgb(color) * (0.8 + k * 0.06), 0, 1)
        c.ellipse((x + dx * r - r * 0.6, y - r * 0.8, x + dx * r + r * 0.6, y + r * 0.8), tone, 2)
    c.rect((x - 4, y - r * 0.95, x + 4, y - r * 0.65), "#4b3a1a", 1.2)


def bokeh(c, seed, n, box, color="#ffb45a", rmin=6, rmax=26, alpha=0.25):
    rng = random.Random(seed)
    x0, y0, x1, y1 = box
    for _ in range(n):
        x, y, r = rng.uniform(x0, x1), rng.uniform(y0, y1), rng.uniform(rmin, rmax)
        c.ellipse((x - r, y - r, x + r, y + r), color, r * 0.25, alpha * rng.uniform(0.4, 1))


def books(c, x, y, w, h, seed):
    rng = random.Random(seed)
    bx = x
    while bx < x + w:
        bw = rng.uniform(12, 26)
        bh = h * rng.uniform(0.7, 1.0)
        col = rng.choice(["#6b2d1a", "#8a4b22", "#3d4a3a", "#7a5a2e", "#5a2f3a", "#9c6a30"])
        c.rect((bx, y + h - bh, bx + bw - 2, y + h), col, 1.0)
        bx += bw


# ------------------------------------------------------------------ scenes


def scene_dog(seed):
    c = Canvas(seed=seed)
    room(c, "#4a2a18", "#2c170c", 690, "#5a341c", "#2a160b")
    opening = fireplace(c, 560, 170, 700, 560)
    ox0, oy0, ox1, oy1 = opening
    flames(c, (ox0 + ox1) / 2, oy1 - 6, ox1 - ox0, (oy1 - oy0) * 0.75, seed)
    # mantel things: candles, pumpkins, a garland of leaves
    for i, hx in enumerate((330, 360, 760, 790)):
        candle(c, hx, 210, 40 + (i % 2) * 30, 18, seed + i)
    pumpkin(c, 450, 192, 22)
    pumpkin(c, 680, 194, 18, "#c65a1a")
    leaves(c, seed, 60, (250, 196, 870, 222))
    window(c, (1120, 150, 1460, 560), "#2c3550", "#d9773a", seed, True)
    books(c, 1150, 598, 260, 70, seed)
    rug(c, 620, 830, 520, 110, "#7b2e1c", "#4a1a10")
    dog(c, 700, 790, 1.0)
    c.glow(560, 560, 700, "#ff7a1a", 0.30, 1.3, 0.8)
    c.shade(560, 520, 1500, 0.55)
    return c


def scene_glow(seed):
    c = Canvas(seed=seed)
    room(c, "#51301c", "#2f1a0e", 720, "#4d2c18", "#231209")
    opening = fireplace(c, 900, 120, 740, 640, "#4a3b30", seed)
    ox0, oy0, ox1, oy1 = opening
    flames(c, (ox0 + ox1) / 2, oy1 - 6, ox1 - ox0, (oy1 - oy0) * 0.85, seed, 1.2)
    armchair(c, 150, 420, 330, 420, "#7a2c1d")
    c.rect((190, 560, 430, 640), "#c98a4a", 6, 0.5)  # a throw over the seat
    c.rect((1330, 600, 1560, 640), "#5a3018", 2, radius=8)  # side table
    c.rect((1350, 640, 1370, 800), "#3a1e10", 2)
    c.rect((1520, 640, 1540, 800), "#3a1e10", 2)
    candle(c, 1400, 600, 70, 22, seed)
    pumpkin(c, 1480, 580, 28)
    leaves(c, seed + 1, 90, (0, 780, c.w, c.h))
    bokeh(c, seed, 24, (600, 80, 1200, 300), "#ffb060", 4, 14, 0.25)
    c.glow(900, 600, 800, "#ff7a1a", 0.35, 1.4, 0.9)
    c.shade(900, 560, 1600, 0.5)
    return c


def scene_candles(seed):
    c = Canvas(seed=seed)
    room(c, "#3e2416", "#241309", 700, "#43261a", "#1d0f07")
    window(c, (520, 120, 1160, 560), "#1b2340", "#a8532a", seed, True, (3, 2))
    # curtains
    c.poly([(400, 80), (540, 80), (520, 330), (560, 600), (420, 620)], "#6e2418", 6)
    c.poly([(1140, 80), (1280, 80), (1260, 620), (1120, 600), (1160, 330)], "#6e2418", 6)
    # low table with candles
    c.rect((330, 640, 1350, 690), "#5a3018", 2, radius=10)
    c.rect((380, 690, 410, 860), "#3a1e10", 2)
    c.rect((1270, 690, 1300, 860), "#3a1e10", 2)
    for i, (x, hgt) in enumerate([(520, 120), (580, 80), (640, 150), (1040, 100), (1100, 140),
                                  (1160, 70), (820, 60), (880, 90)]):
        candle(c, x, 642, hgt, 30 if hgt > 100 else 24, seed + i)
    pumpkin(c, 720, 612, 32)
    pumpkin(c, 960, 618, 26, "#e0a040")
    leaves(c, seed, 70, (350, 620, 1330, 648))
    # sofa back at the left edge
    c.rect((-60, 520, 300, 860), "#5b3a2a", 4, radius=40)
    c.rect((-40, 600, 280, 700), "#b7774a", 8, 0.45)
    bokeh(c, seed + 3, 30, (450, 120, 1250, 560), "#ffc070", 5, 16, 0.3)
    c.shade(840, 600, 1500, 0.6)
    return c


def scene_retreat(seed):
    c = Canvas(seed=seed)
    room(c, "#4b3020", "#2d1a0f", 700, "#553420", "#281509")
    window(c, (980, 110, 1500, 600), "#3a4a6a", "#e08a45", seed, True, (2, 3))
    # sofa
    c.rect((140, 460, 900, 700), "#6d4a35", 4, radius=50)
    c.rect((100, 560, 260, 790), "#6d4a35", 4, radius=40)
    c.rect((780, 560, 940, 790), "#6d4a35", 4, radius=40)
    c.rect((230, 600, 820, 760), "#7d5842", 4, radius=26)
    for i, (x, col) in enumerate([(300, "#b5562a"), (470, "#d99a48"), (640, "#8c3a1e")]):
        c.rect((x, 500, x + 150, 630), col, 5, radius=30)
    c.poly([(520, 600), (760, 590), (800, 780), (560, 800)], "#c7a27a", 6, 0.8)  # blanket
    # floor lamp
    c.rect((1010, 240, 1018, 830), "#2a1a10", 1.5)
    c.poly([(950, 180), (1080, 180), (1110, 280), (920, 280)], "#e8b878", 3)
    c.glow(1014, 300, 160, "#ffc27a", 0.55)
    c.glow(1014, 300, 520, "#ff9a3c", 0.22)
    # plant and side table
    c.rect((1180, 660, 1320, 820), "#6a3a22", 3, radius=12)
    for k in range(14):
        a = -math.pi / 2 + (k - 7) * 0.18
        c.line([(1250, 660), (1250 + math.cos(a) * 160, 660 + math.sin(a) * 200)], "#4a5a2a", 10, 3)
    rug(c, 560, 860, 600, 80, "#8a4a22", "#5a2a14")
    leaves(c, seed, 40, (980, 540, 1500, 600))
    c.shade(800, 420, 1600, 0.5)
    return c


def scene_kitchen(seed):
    c = Canvas(seed=seed)
    room(c, "#5a3a22", "#3a2314", 760, "#4a2f1c", "#1e1008", plank=False)
    # tiles
    for y in range(420, 560, 34):
        for x in range(0 if (y // 34) % 2 else 30, c.w, 60):
            c.rect((x + 2, y + 2, x + 58, y + 32), "#c9a882", 1.5, 0.18)
    # upper cabinets and shelves with jars
    for x in range(60, 700, 210):
        c.rect((x, 70, x + 190, 320), "#6b4326", 2, radius=6)
        c.rect((x + 16, 86, x + 174, 304), "#5a361e", 3, 0.8, radius=6)
    c.rect((980, 330, 1640, 346), "#4a2a16", 1.5)
    rng = random.Random(seed)
    for x in range(1000, 1620, 56):
        hgt = rng.uniform(50, 90)
        col = rng.choice(["#d9a05a", "#a8552a", "#e6c28a", "#7a3a1a"])
        c.rect((x, 330 - hgt, x + 42, 330), col, 2, 0.85, radius=6)
    window(c, (760, 120, 940, 420), "#2b3552", "#cf7a3a", seed, True, (1, 2))
    # counter and lower cabinets
    c.rect((0, 560, c.w, 600), "#8a5a34", 2)
    for x in range(0, c.w, 230):
        c.rect((x + 8, 610, x + 222, 760), "#5e3a20", 2, radius=6)
        c.rect((x + 100, 670, x + 130, 676), "#c9a061", 1)
    # pots, bread, pumpkins on the counter
    c.ellipse((300, 500, 440, 570), "#3a3a3a", 2)
    c.rect((300, 470, 440, 540), "#4a4440", 2, radius=10)
    c.ellipse((560, 520, 700, 575), "#c58a45", 3)
    pumpkin(c, 1200, 530, 34)
    pumpkin(c, 1270, 540, 24, "#e3a040")
    # pendant lamps
    for x in (520, 1060, 1500):
        c.line([(x, 0), (x, 180)], "#1a0e08", 3, 1)
        c.poly([(x - 70, 240), (x - 30, 180), (x + 30, 180), (x + 70, 240)], "#2a1a10", 2)
        c.ellipse((x - 40, 226, x + 40, 254), "#ffe2a8", 3)
        c.glow(x, 250, 140, "#ffcf80", 0.55, 1.2, 0.9)
        c.glow(x, 420, 380, "#ff9a40", 0.22, 1.2, 1.0)
    # big wooden table in front
    c.poly([(200, 800), (1480, 800), (1640, c.h), (40, c.h)], "#6a3f20", 2)
    c.poly([(200, 800), (1480, 800), (1500, 820), (180, 820)], "#8f5a30", 2)
    c.shade(900, 420, 1700, 0.45)
    return c


def scene_hygge(seed):
    c = Canvas(seed=seed)
    room(c, "#3a2216", "#1f1109", 640, "#3d2314", "#1a0d06")
    # blurred fire far behind
    opening = fireplace(c, 1180, 140, 640, 520, "#3a2e26", seed)
    ox0, oy0, ox1, oy1 = opening
    flames(c, (ox0 + ox1) / 2, oy1 - 6, ox1 - ox0, (oy1 - oy0) * 0.8, seed, 1.1)
    c.px = np.asarray(Image.fromarray((np.clip(c.px, 0, 1) * 255).astype(np.uint8)).filter(
        ImageFilter.GaussianBlur(7)), dtype=float) / 255.0
    bokeh(c, seed, 40, (700, 100, 1650, 600), "#ffb060", 8, 30, 0.3)
    # knitted blanket in the foreground
    c.poly([(0, 560), (620, 520), (980, 600), (1200, 760), (1240, c.h), (0, c.h)], "#7e5f45", 6)
    for row in range(0, 14):
        y = 580 + row * 26
        for x in range(0, 1250, 30):
            if y + (x * 0.06) > c.h:
                continue
            c.ellipse((x, y + x * 0.05, x + 26, y + x * 0.05 + 22), "#a6825f", 3, 0.35)
    # mug with steam
    c.rect((560, 560, 720, 720), "#8a2f1e", 2, radius=22)
    c.ellipse((560, 540, 720, 585), "#3a1d12", 2)
    c.ellipse((700, 600, 770, 680), "#8a2f1e", 2)
    c.ellipse((712, 615, 752, 665), "#7e5f45", 2)
    for k in range(3):
        x = 610 + k * 30
        c.line([(x, 530), (x - 14, 480), (x + 10, 430), (x - 6, 380)], "#f0e0d0", 6, 6, 0.25)
    # book and candle beside
    c.rect((180, 640, 460, 690), "#6b2d1a", 2, radius=4)
    c.rect((190, 628, 450, 646), "#efe2c8", 1.5)
    candle(c, 880, 640, 90, 34, seed)
    leaves(c, seed, 30, (100, 600, 1000, 800))
    c.shade(1000, 400, 1600, 0.5)
    return c


SCENES = [
    ("Autumn Fireside Retreat with Sleeping Dog-3.jpg", scene_dog),
    ("Autumn Glow by the Fireside.jpg", scene_glow),
    ("Cosy Autumn Candlelit Living Room.jpg", scene_candles),
    ("Cosy Autumn Living Room Retreat-1.jpg", scene_retreat),
    ("Cosy Rustic Autumn Kitchen Glow.jpg", scene_kitchen),
    ("Autumn Hygge by the Fireside-2.jpg", scene_hygge),
]

# -------------------------------------------------------------------- icon

# The flame in a 512 square: an outer cream tongue with a lick on its left,
# and a smaller orange flame inside it. Cubic Bézier segments.
OUTER = [(256, 92), [(302, 168), (374, 208), (374, 304)], [(374, 374), (322, 424), (256, 424)],
         [(190, 424), (138, 374), (138, 304)], [(138, 252), (166, 220), (194, 188)],
         [(198, 228), (212, 250), (232, 258)], [(226, 200), (234, 138), (256, 92)]]
INNER = [(256, 250), [(282, 286), (318, 312), (318, 352)], [(318, 388), (290, 408), (256, 408)],
         [(222, 408), (194, 388), (194, 352)], [(194, 318), (226, 294), (256, 250)]]


def path_d(shape):
    x, y = shape[0]
    d = "M%g %g" % (x, y)
    for seg in shape[1:]:
        d += "C" + " ".join("%g %g" % p for p in seg)
    return d + "Z"


def flatten(shape, scale, steps=24):
    pts = [shape[0]]
    for (c1, c2, p) in shape[1:]:
        p0 = pts[-1]
        for i in range(1, steps + 1):
            t = i / steps
            u = 1 - t
            pts.append((u ** 3 * p0[0] + 3 * u * u * t * c1[0] + 3 * u * t * t * c2[0] + t ** 3 * p[0],
                        u ** 3 * p0[1] + 3 * u * u * t * c1[1] + 3 * u * t * t * c2[1] + t ** 3 * p[1]))
    return [(x * scale, y * scale) for x, y in pts]


ICON_SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">
<defs>
<radialGradient id="bg" cx="50%" cy="42%" r="70%">
<stop offset="0" stop-color="#ffb55a"/><stop offset="0.55" stop-color="#e07a26"/><stop offset="1" stop-color="#8a3d10"/>
</radialGradient>
<linearGradient id="fl" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#fff6e6"/><stop offset="1" stop-color="#ffd9a3"/>
</linearGradient>
</defs>
<rect width="512" height="512" rx="112" fill="url(#bg)"/>
<path d="OUTER" fill="url(#fl)"/>
<path d="INNER" fill="#e8842e"/>
</svg>
"""


def render_icon(size):
    """Rasterises the same drawing as the SVG, supersampled for smooth edges."""
    ss = 4 if size >= 64 else 8
    n = size * ss
    k = n / 512
    ys, xs = np.mgrid[0:n, 0:n].astype(float)
    # radial gradient: centre (50%, 42%), radius 70% of the side
    t = np.clip(np.hypot(xs - 0.5 * n, ys - 0.42 * n) / (0.7 * n), 0, 1)[..., None]
    c0, c1, c2 = hexrgb("#ffb55a"), hexrgb("#e07a26"), hexrgb("#8a3d10")
    bg = np.where(t < 0.55, c0 + (c1 - c0) * (t / 0.55), c1 + (c2 - c1) * ((t - 0.55) / 0.45))
    ty = np.clip((ys / k - 92) / (424 - 92), 0, 1)[..., None]  # the flame's own box, as in the SVG
    fl = hexrgb("#fff6e6") * (1 - ty) + hexrgb("#ffd9a3") * ty
    rgb = bg
    outer = Image.new("L", (n, n), 0)
    ImageDraw.Draw(outer).polygon(flatten(OUTER, k), fill=255)
    inner = Image.new("L", (n, n), 0)
    ImageDraw.Draw(inner).polygon(flatten(INNER, k), fill=255)
    mo = (np.asarray(outer, dtype=float) / 255)[..., None]
    mi = (np.asarray(inner, dtype=float) / 255)[..., None]
    rgb = rgb * (1 - mo) + fl * mo
    rgb = rgb * (1 - mi) + hexrgb("#e8842e") * mi
    alpha = Image.new("L", (n, n), 0)
    ImageDraw.Draw(alpha).rounded_rectangle((0, 0, n - 1, n - 1), int(112 * k), fill=255)
    img = Image.fromarray((np.clip(rgb, 0, 1) * 255).astype(np.uint8)).convert("RGBA")
    img.putalpha(alpha)
    return img.resize((size, size), Image.LANCZOS)


def make_icons():
    icons = os.path.join(ROOT, "web", "public", "icons")
    out = os.path.join(ROOT, "tools", "art", "out")
    os.makedirs(icons, exist_ok=True)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(icons, "icon.svg"), "w") as f:
        f.write(ICON_SVG.replace("OUTER", path_d(OUTER)).replace("INNER", path_d(INNER)))
    names = {16: "icon-16.png", 32: "icon-32.png", 180: "apple-touch-icon.png",
             192: "icon-192.png", 512: "icon-512.png"}
    renders = {}
    for size, name in names.items():
        renders[size] = render_icon(size)
        renders[size].save(os.path.join(icons, name), optimize=True)
        print("icon", name, os.path.getsize(os.path.join(icons, name)), "bytes")
    ico = os.path.join(out, "emberly.ico")
    renders[192].save(ico, sizes=[(16, 16), (32, 32), (192, 192)],
                      append_images=[renders[16], renders[32]])
    print("tray icon", ico, os.path.getsize(ico), "bytes")


def make_backdrops(only=None):
    img_dir = os.path.join(ROOT, "web", "img")
    os.makedirs(img_dir, exist_ok=True)
    for i, (name, fn) in enumerate(SCENES):
        if only is not None and i != only:
            continue
        seed = 1000 + i
        flat = fn(seed).image()
        painted = brush(flat, seed)
        final = finish(painted, seed)
        # JPEG bytes under the names the page uses; browsers go by content.
        q, size = save_jpeg(final, os.path.join(img_dir, name))
        print("backdrop", name, "quality", q, size // 1024, "KB")


NARROW = 3 / 4  # width over height of the small-screen crop


def make_variants():
    """The lighter forms the page offers for each backdrop, made from the
    JPEGs as committed: WebP at full size (webp/), and a WebP centre crop
    for portrait screens (narrow/), which the page shows with the same
    centred cover fit, so a phone sees the same part of the painting."""
    img_dir = os.path.join(ROOT, "web", "img")
    for sub in ("webp", "narrow"):
        os.makedirs(os.path.join(img_dir, sub), exist_ok=True)
    for name in sorted(os.listdir(img_dir)):
        if not name.endswith(".jpg"):
            continue
        src = Image.open(os.path.join(img_dir, name)).convert("RGB")
        stem = name[:-4] + ".webp"
        src.save(os.path.join(img_dir, "webp", stem), "WEBP", quality=72, method=6)
        w = round(src.height * NARROW)
        left = (src.width - w) // 2
        crop = src.crop((left, 0, left + w, src.height))
        crop.save(os.path.join(img_dir, "narrow", stem), "WEBP", quality=70, method=6)
        sizes = [os.path.getsize(os.path.join(img_dir, d, stem)) // 1024 for d in ("webp", "narrow")]
        print("variants", name, "webp", sizes[0], "KB", "narrow", sizes[1], "KB")


SETUP_SIDE = (164, 314)  # the size nsis's wizard pages show the side picture at


def make_setup():
    """The side picture of the Windows setup's last page: a tall slice of a
    committed backdrop around its fire, the flame icon on top. BMP, as nsis
    takes it."""
    src = Image.open(os.path.join(ROOT, "web", "img", "Autumn Glow by the Fireside.jpg")).convert("RGB")
    w = round(src.height * SETUP_SIDE[0] / SETUP_SIDE[1])
    # Centred on the brightest columns: the fire.
    glow = np.asarray(src.convert("L"), dtype=float).mean(axis=0)
    glow = np.convolve(glow, np.ones(w) / w, mode="valid")
    left = int(np.argmax(glow))
    side = src.crop((left, 0, left + w, src.height)).resize(SETUP_SIDE, Image.LANCZOS)
    # Darker at the top, so the icon stands out.
    ys = np.linspace(0, 1, SETUP_SIDE[1])[:, None, None]
    shade = 0.45 + 0.55 * np.clip(ys / 0.5, 0, 1)
    side = Image.fromarray((np.asarray(side, dtype=float) * shade).astype(np.uint8))
    icon = render_icon(96)
    side.paste(icon, ((SETUP_SIDE[0] - 96) // 2, 28), icon)
    out = os.path.join(ROOT, "tools", "art", "out", "setup-side.bmp")
    side.save(out, "BMP")
    print("setup picture", out, os.path.getsize(out), "bytes")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--only", choices=["icons", "backdrops", "variants", "setup"])
    ap.add_argument("--scene", type=int, help="draw only this backdrop (0-5)")
    args = ap.parse_args()
    if args.only in (None, "icons"):
        make_icons()
    if args.only in (None, "backdrops"):
        make_backdrops(args.scene)
    if args.only in (None, "backdrops", "variants"):
        make_variants()
    if args.only in (None, "setup"):
        make_setup()


if __name__ == "__main__":
    main()
