// Tunnel: an endless twisting tunnel of glowing tiles.
//f0:Twist:
//f1:Segments:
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

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    // the far end of the tunnel wanders a little
    p += 0.08 * vec2(sin(T * 0.7), cos(T * 0.5));
    float r = length(p) + 1.0e-3;
    float a = atan(p.y, p.x) / TAU;
    float depth = 0.3 / r;
    float segs = 2.0 * floor(2.0 + fparams.y * 8.0);
    float twist = (fparams.x - 0.5) * 2.0;
    float u = a * segs + depth * twist + T * 0.4 * twist;
    float v = depth + T * 2.0;
    vec2 cell = fract(vec2(u, v * 2.0)) - 0.5;
    float tile = smoothstep(0.5, 0.4, max(abs(cell.x), abs(cell.y)));
    float glow = exp(-abs(max(abs(cell.x), abs(cell.y)) - 0.45) * 20.0);
    float id = mod(floor(u) + floor(v * 2.0), 2.0);
    vec3 c1 = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.1 * id + depth * 0.05 + vec3(0.0, 0.33, 0.67)));
    vec3 c2 = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.5 + vec3(0.0, 0.33, 0.67)));
    vec3 col = c1 * tile * (0.25 + 0.35 * id) * (0.6 + 0.4 * sin(v * 3.0)) + c2 * glow * 0.9;
    // darkness far down the tunnel, a soft light at its end
    col *= smoothstep(0.0, 0.45, r);
    col += c2 * 0.25 * exp(-r * 25.0);
    gl_FragColor = vec4(col, 1.0);
}
