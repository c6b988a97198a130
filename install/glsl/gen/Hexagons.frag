// Hexagons: a honeycomb whose cells pulse in rings spreading from the centre.
//f0:Scale:
//f1:Pulse:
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

vec3 palette(float h)
{
    return 0.5 + 0.5 * cos(TAU * (h + vec3(0.0, 0.33, 0.67)));
}

// Cell centre (xy) and distance to the hexagon's border (z: 0 at the centre, 0.5 on an edge).
vec3 hexCell(vec2 p)
{
    vec2 r = vec2(1.0, 1.7320508);
    vec2 h = r * 0.5;
    vec2 a = mod(p, r) - h;
    vec2 b = mod(p - h, r) - h;
    vec2 g = dot(a, a) < dot(b, b) ? a : b;
    vec2 q = abs(g);
    return vec3(p - g, max(dot(q, normalize(r)), q.x));
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0) * (4.0 + fparams.x * 16.0);
    vec3 h = hexCell(p);
    vec2 id = h.xy;
    float d = h.z;
    float dist = length(id);
    float wave = sin(dist * 0.9 - T * 4.0);
    float pulse = 0.5 + 0.5 * wave;
    float amount = 0.2 + fparams.y * 0.8;
    float size = 0.5 - 0.22 * amount * pulse;
    float cell = smoothstep(size, size - 0.03, d);
    float rim = smoothstep(0.03, 0.0, abs(d - size)) * 0.8;
    vec3 base = palette(fparams.z + dist * 0.04 - T * 0.1);
    vec3 col = base * cell * (0.35 + 0.65 * pulse) + palette(fparams.z + 0.5) * rim * pulse;
    col += base * 0.08;
    gl_FragColor = vec4(col, 1.0);
}
