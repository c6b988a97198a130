// SynthGrid: racing over a neon grid towards a striped sun behind the mountains.
//f0:Speed:
//f1:Sun:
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

vec3 hue(float h)
{
    return clamp(abs(fract(h + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
}

float hash11(float n)
{
    return fract(sin(n * 127.1) * 43758.5453);
}

float ridge(float x)
{
    float i = floor(x);
    float f = fract(x);
    float a = hash11(i);
    float b = hash11(i + 1.0);
    return mix(a, b, f * f * (3.0 - 2.0 * f));
}

void main()
{
    float T = float(itime) + ftime;
    float aspect = tres.x / tres.y;
    vec2 p = vec2((uv.x - 0.5) * aspect, uv.y - 0.42);
    float shift = fparams.z - 0.5;
    vec3 pink = hue(0.9 + shift);
    vec3 cyan = hue(0.52 + shift);
    vec3 gold = hue(0.12 + shift);

    vec3 col;
    if (p.y > 0.0) {
        // sky
        col = mix(pink * 0.35, vec3(0.02, 0.0, 0.08), smoothstep(0.0, 0.55, p.y));
        // sun with horizontal cuts that widen towards its base and slide down
        float sr = 0.12 + fparams.y * 0.2;
        vec2 sc = p - vec2(0.0, sr * 0.8);
        float sd = length(sc);
        float sy = (sc.y + sr) / (2.0 * sr);
        float gap = max(0.65 - sy, 0.0) * 0.9;
        float cut = step(fract(sy * 10.0 + T * 0.5), gap);
        float sun = smoothstep(sr, sr - 0.005, sd) * (1.0 - cut);
        col = mix(col, mix(pink, gold, clamp(sy * 1.2, 0.0, 1.0)) * 1.2, sun);
        col += pink * 0.25 * exp(-max(sd - sr, 0.0) * 12.0);
        // mountains
        float m = 0.015 + 0.06 * ridge(p.x * 4.0 + 3.0) + 0.02 * ridge(p.x * 11.0);
        float mountain = smoothstep(m, m - 0.004, p.y);
        vec3 rock = vec3(0.03, 0.0, 0.07) + cyan * 0.5 * smoothstep(m - 0.01, m, p.y);
        col = mix(col, rock, mountain);
    } else {
        // floor: perspective grid rushing towards the viewer
        float y = -p.y + 0.002;
        float depth = 0.25 / y;
        float z = depth * 2.0 + T * (0.5 + fparams.x * 6.0);
        float x = p.x * depth * 4.0;
        // the size of one pixel in grid units, for soft lines without derivatives
        float pz = 2.0 * 0.25 / (y * y) / tres.y;
        float px = depth * 4.0 / tres.y + abs(x) * pz / max(depth, 1.0e-3) * 0.5;
        float lz = abs(fract(z) - 0.5);
        float lx = abs(fract(x) - 0.5);
        float wz = 0.5 - max(0.04, pz);
        float wx = 0.5 - max(0.04, px);
        float line = max(smoothstep(wz - pz, wz + pz * 0.5, lz), smoothstep(wx - px, wx + px * 0.5, lx));
        float fog = exp(-depth * 0.25);
        col = vec3(0.02, 0.0, 0.05) + cyan * line * fog * 1.4 + pink * 0.35 * exp(-y * 10.0);
    }
    gl_FragColor = vec4(col, 1.0);
}
