// Truchet: a maze of quarter-circle arcs with light flowing along the paths.
//f0:Scale:
//f1:Width:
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

float hash12(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0) * (4.0 + fparams.x * 14.0);
    p += vec2(T * 0.3, T * 0.17);
    vec2 id = floor(p);
    vec2 f = fract(p) - 0.5;
    float h = hash12(id);
    // flip half of the tiles; arcs always meet at the edge midpoints
    if (h < 0.5) f.x = -f.x;
    float s = f.x + f.y > 0.0 ? 1.0 : -1.0;
    vec2 c = f - s * 0.5;
    float d = abs(length(c) - 0.5);
    float w = 0.04 + fparams.y * 0.16;
    float line = smoothstep(w, w - 0.02, d);
    // angle along the arc drives a flowing pattern; neighbouring tiles run in opposite senses
    float ang = atan(c.y, c.x);
    float checker = mod(id.x + id.y, 2.0) * 2.0 - 1.0;
    float flow = 0.5 + 0.5 * sin(ang * 6.0 * checker * s - T * 6.0);
    vec3 c1 = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.05 * (id.x + id.y) * 0.2 + vec3(0.0, 0.33, 0.67)));
    vec3 col = c1 * line * (0.35 + 0.65 * flow);
    col += c1 * 0.25 * exp(-d * 12.0);
    col += vec3(0.01, 0.01, 0.03);
    gl_FragColor = vec4(col, 1.0);
}
