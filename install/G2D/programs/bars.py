# Coloured bars sliding over each other.
NAMES = ["Speed", "Width", "Colour"]


def draw(ctx, s):
    n = 12
    t = s.time * (0.5 + 4 * s.p0)
    w = s.width / n * (0.4 + 1.2 * s.p1)
    for i in range(n):
        x = (i * s.width / n + math.sin(t + i * 0.7) * 40) % (s.width + w) - w
        hue = (i / n + s.p2 + t * 0.05) % 1.0
        ctx.set_source_rgb(*hsv(hue, 0.8, 1.0))
        ctx.rectangle(x, 0, w, s.height)
        ctx.fill()


def hsv(h, sat, v):
    i = int(h * 6) % 6
    f = h * 6 - int(h * 6)
    p, q, t = v * (1 - sat), v * (1 - f * sat), v * (1 - (1 - f) * sat)
    return [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i]
