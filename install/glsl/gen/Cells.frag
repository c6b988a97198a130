// Cells: living stained glass, Voronoi cells drifting with glowing seams.
//f0:Size:
//f1:Glow:
//f2:Hue:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

vec2 hash22(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    q += dot(q, q.yzx + 33.33);
    return fract((q.xx + q.yz) * q.zy);
}

vec3 palette(float h)
{
    return 0.5 + 0.5 * cos(TAU * (h + vec3(0.0, 0.33, 0.67)));
}

void main()
{
    float T = float(itime) + ftime;
    float scale = 3.0 + fparams.x * 12.0;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0) * scale;
    vec2 g = floor(p);
    vec2 f = fract(p);

    float d1 = 8.0;
    float d2 = 8.0;
    vec2 id = vec2(0.0);
    for (int j = -1; j <= 1; j++) {
        for (int i = -1; i <= 1; i++) {
            vec2 o = vec2(float(i), float(j));
            vec2 h = hash22(g + o);
            vec2 pt = o + 0.5 + 0.42 * sin(T * 1.5 + TAU * h);
            float d = length(pt - f);
            if (d < d1) {
                d2 = d1;
                d1 = d;
                id = g + o;
            } else if (d < d2) {
                d2 = d;
            }
        }
    }

    float seam = d2 - d1;
    vec2 h = hash22(id);
    vec3 glass = palette(fparams.z + h.x * 0.35 + 0.1 * sin(T + h.y * TAU)) * (0.35 + 0.5 * h.y);
    glass *= 0.6 + 0.4 * smoothstep(0.0, 0.8, d1);
    float glow = 0.4 + fparams.y * 2.0;
    vec3 col = glass + palette(fparams.z + 0.5 + T * 0.05) * glow * exp(-seam * 22.0);
    col += vec3(1.0) * 0.6 * exp(-d1 * 14.0) * fparams.y;
    gl_FragColor = vec4(col, 1.0);
}
