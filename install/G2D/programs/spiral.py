# A turning spiral of dots; the accent turns it white.
NAMES = ["Speed", "Twist", "Dot Size"]


def draw(ctx, s):
    cx, cy = s.width / 2, s.height / 2
    turn = s.time * (0.5 + 5 * s.p0)
    twist = 0.1 + 0.6 * s.p1
    for i in range(160):
        ang = i * twist + turn
        r = i * 1.3
        x, y = cx + r * math.cos(ang), cy + r * math.sin(ang)
        if s.accent:
            ctx.set_source_rgb(1, 1, 1)
        else:
            ctx.set_source_rgb(0.5 + 0.5 * math.sin(i * 0.1), 0.3, 0.5 + 0.5 * math.cos(i * 0.07 + turn))
        ctx.arc(x, y, 1 + 5 * s.p2 * (1 + i / 160), 0, 2 * math.pi)
        ctx.fill()
