# Rings growing out of the middle; a trigger starts a bright one.
NAMES = ["Speed", "Spacing", "Line"]

flash = [0]


def draw(ctx, s):
    if s.trigger:
        flash[0] = 1.0
    cx, cy = s.width / 2, s.height / 2
    gap = 8 + 40 * s.p1
    phase = (s.time * (10 + 120 * s.p0)) % gap
    r = phase
    k = 0
    while r < 220:
        v = 1.0 - r / 220
        ctx.set_source_rgb(v, 0.3 + 0.7 * v * (k % 2), 1.0 - v * 0.5)
        ctx.set_line_width(1 + 8 * s.p2)
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.stroke()
        r += gap
        k += 1
    if flash[0] > 0:
        ctx.set_source_rgba(1, 1, 1, flash[0])
        ctx.set_line_width(12)
        ctx.arc(cx, cy, 200 * (1 - flash[0]) + 10, 0, 2 * math.pi)
        ctx.stroke()
        flash[0] = max(0.0, flash[0] - 0.05)
