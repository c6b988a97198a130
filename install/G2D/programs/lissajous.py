# A Lissajous figure drawn as a glowing line.
NAMES = ["Ratio", "Turn", "Glow"]


def draw(ctx, s):
    a = 1 + int(s.p0 * 6)
    b = a + 1
    turn = s.time * (0.2 + 2 * s.p1)
    ctx.set_line_width(2 + 10 * s.p2)
    ctx.set_source_rgba(0.2, 1.0, 0.6, 0.35)
    path(ctx, s, a, b, turn)
    ctx.stroke()
    ctx.set_line_width(1.5)
    ctx.set_source_rgb(0.8, 1.0, 0.9)
    path(ctx, s, a, b, turn)
    ctx.stroke()


def path(ctx, s, a, b, turn):
    steps = 400
    for i in range(steps + 1):
        t = i / steps * 2 * math.pi
        x = s.width / 2 + 140 * math.sin(a * t + turn)
        y = s.height / 2 + 100 * math.sin(b * t)
        if i == 0:
            ctx.move_to(x, y)
        else:
            ctx.line_to(x, y)
