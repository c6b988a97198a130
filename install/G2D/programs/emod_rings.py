# One ring for each sounding note slot, placed by pitch, sized by velocity.
NAMES = ["Size", "Fill", "Spin"]


def draw(ctx, s):
    cx, cy = s.width / 2, s.height / 2
    spin = s.time * (4 * s.p2)
    for (nid, note, vel, rate) in s.notes:
        if nid == 0:
            continue
        ang = (note % 12) / 12.0 * 2 * math.pi + spin
        dist = 40 + (note // 12 % 4) * 18
        x, y = cx + dist * math.cos(ang), cy + dist * math.sin(ang)
        r = 4 + (10 + 40 * s.p0) * vel / 127.0
        hue = (note % 12) / 12.0
        ctx.set_source_rgba(0.5 + 0.5 * math.cos(hue * 6.28), 0.5 + 0.5 * math.cos(hue * 6.28 - 2.1),
                            0.5 + 0.5 * math.cos(hue * 6.28 + 2.1), 0.3 + 0.7 * s.p1)
        ctx.arc(x, y, r, 0, 2 * math.pi)
        ctx.fill_preserve()
        ctx.set_source_rgb(1, 1, 1)
        ctx.set_line_width(1.5)
        ctx.stroke()
