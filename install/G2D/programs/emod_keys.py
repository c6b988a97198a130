# A keyboard of twelve keys lit by the note table: each sounding slot lights the key of
# its note's pitch class, as bright as its velocity.
NAMES = ["Decay", "Key Gap", "Colour"]

level = [0.0] * 24


def draw(ctx, s):
    decay = 0.6 + 0.39 * s.p0
    lit = [0.0] * 24
    for (nid, note, vel, rate) in s.notes:
        if nid != 0:
            k = note % 12 if s.mode == 1 else note % 24
            lit[k] = max(lit[k], vel / 127.0)
    keys = 12 if s.mode == 1 else max(1, min(24, s.slots))
    gap = 1 + 8 * s.p1
    w = s.width / keys
    for k in range(keys):
        level[k] = max(lit[k], level[k] * decay)
        v = level[k]
        h = 20 + (s.height - 30) * v
        ctx.set_source_rgb(0.15 + 0.85 * v, 0.2 + 0.6 * v * s.p2, 1.0 - 0.7 * v)
        ctx.rectangle(k * w + gap / 2, s.height - h, w - gap, h)
        ctx.fill()
