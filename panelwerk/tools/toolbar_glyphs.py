#!/usr/bin/env python3
# Writes the eight toolbar glyph pictures as XPM: each picture holds the normal glyph then the disabled one.
import math, sys
def shape(kind, u, v):
    """Colour (r,g,b) at unit point (u,v) in [0,1]^2 (v down), or None for transparent."""
    if kind in ("ZOOMIN", "ZOOMOUT"):
        cx, cy, r = 0.40, 0.40, 0.28
        d = math.hypot(u - cx, v - cy)
        # handle
        if u > 0.58 and v > 0.58 and abs((u - 0.58) - (v - 0.58)) < 0.09 and u < 0.95 and v < 0.95:
            return (90, 60, 30)
        if abs(d - r) < 0.055:
            return (30, 30, 40)
        if d < r - 0.055:
            inplus = abs(v - cy) < 0.045 and abs(u - cx) < 0.17
            if kind == "ZOOMIN":
                inplus = inplus or (abs(u - cx) < 0.045 and abs(v - cy) < 0.17)
            if inplus:
                return (20, 90, 20) if kind == "ZOOMIN" else (170, 20, 20)
            return (215, 235, 250)
        return None
    if kind == "LUT":
        if 0.12 <= u <= 0.88 and 0.15 <= v <= 0.85:
            if u < 0.16 or u > 0.84 or v < 0.19 or v > 0.81:
                return (30, 30, 40)
            t = (u - 0.16) / 0.68
            # a hot colour table: black, red, yellow, white
            r = min(1, 3 * t); g = min(1, max(0, 3 * t - 1)); b = min(1, max(0, 3 * t - 2))
            return (int(255 * r), int(255 * g), int(255 * b))
        return None
    if kind == "DYN":
        if 0.10 <= u <= 0.90 and 0.10 <= v <= 0.90:
            if u < 0.14 or u > 0.86 or v < 0.14 or v > 0.86:
                return (30, 30, 40)
            # a window ramp: black below the window, white above, a grey slope across it
            t = min(1, max(0, (u - 0.35) / 0.30))
            yline = 0.80 - 0.60 * t
            if abs(v - yline) < 0.05:
                return (200, 30, 30)
            g = int(255 * t)
            return (g, g, g)
        return None
def picture(kind, n):
    s = 4
    px = [[None] * (2 * n) for _ in range(n)]
    for y in range(n):
        for x in range(n):
            counts = {}
            for j in range(s):
                for i in range(s):
                    c = shape(kind, (x + (i + 0.5) / s) / n, (y + (j + 0.5) / s) / n)
                    counts[c] = counts.get(c, 0) + 1
            c = max(counts.items(), key=lambda kv: kv[1])[0]
            px[y][x] = c
            if c is not None:
                g = int(0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2])
                g = 128 + g // 2
                px[y][x + n] = (g, g, g)
    return px
def xpm(name, px):
    colours = {}
    for row in px:
        for c in row:
            if c not in colours:
                colours[c] = None
    chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#$%&*+-=@"
    keys = [k for k in colours if k is not None]
    if len(keys) > len(chars) * len(chars):
        sys.exit("too many colours")
    cpp = 1 if len(keys) < len(chars) else 2
    code = {None: " " * cpp}
    for i, k in enumerate(keys):
        code[k] = chars[i] if cpp == 1 else chars[i // len(chars)] + chars[i % len(chars)]
    w, h = len(px[0]), len(px)
    lines = ['/* XPM */', 'static const char* %s[] = {' % name.lower(), '"%d %d %d %d",' % (w, h, len(code), cpp)]
    lines.append('"%s c None",' % code[None])
    for k in keys:
        lines.append('"%s c #%02X%02X%02X",' % (code[k], *k))
    for i, row in enumerate(px):
        lines.append('"%s"%s' % ("".join(code[c] for c in row), "," if i + 1 < h else ""))
    lines.append("};")
    return "\n".join(lines) + "\n"
# Usage: toolbar_glyphs.py <folder>  (panelwerk/resources)
out = sys.argv[1]
for kind in ("ZOOMIN", "ZOOMOUT", "LUT", "DYN"):
    for n, suffix in ((32, ""), (16, "2")):
        open("%s/%s%s.xpm" % (out, kind.lower(), suffix), "w").write(xpm(kind + suffix, picture(kind, n)))
