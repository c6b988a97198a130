// Lissajous: a glowing oscilloscope figure, its frequency ratio and phase drifting.
//f0:Ratio:
//f1:Drift:
//f2:Width:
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

float segDist(vec2 p, vec2 a, vec2 b)
{
    vec2 pa = p - a;
    vec2 ba = b - a;
    float h = clamp(dot(pa, ba) / max(dot(ba, ba), 1.0e-6), 0.0, 1.0);
    return length(pa - ba * h);
}

// The figure, for s running once round it from 0 to 1.
vec2 curve(float s, float fa, float fb, float phase)
{
    return vec2(sin(fa * s * TAU + phase), sin(fb * s * TAU)) * vec2(1.25, 0.9);
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0) * 2.4;
    float fa = 1.0 + floor(fparams.x * 4.99);
    float fb = fa + 1.0;
    float phase = T * (0.2 + fparams.y * 1.6);
    float width = 0.004 + fparams.z * 0.03;

    // Coarse pass over the whole figure, then a fine pass around the nearest stretch.
    float d = 10.0;
    float best = 0.0;
    vec2 prev = curve(0.0, fa, fb, phase);
    for (int i = 1; i <= 40; i++) {
        float s = float(i) / 40.0;
        vec2 cur = curve(s, fa, fb, phase);
        float sd = segDist(p, prev, cur);
        if (sd < d) {
            d = sd;
            best = s;
        }
        prev = cur;
    }
    float s0 = best - 2.0 / 40.0;
    float along = best;
    d = 10.0;
    prev = curve(s0, fa, fb, phase);
    for (int i = 1; i <= 24; i++) {
        float s = s0 + float(i) / 24.0 * (3.0 / 40.0);
        vec2 cur = curve(s, fa, fb, phase);
        float sd = segDist(p, prev, cur);
        if (sd < d) {
            d = sd;
            along = s;
        }
        prev = cur;
    }

    float core = smoothstep(width, 0.0, d);
    float glow = width * 0.6 / (d + width * 0.5);
    vec3 tint = 0.5 + 0.5 * cos(TAU * (along + T * 0.05 + vec3(0.0, 0.33, 0.67)));
    vec3 halo = 0.5 + 0.5 * cos(TAU * (T * 0.05 + vec3(0.0, 0.33, 0.67)));
    vec3 col = mix(halo, tint, core) * glow * 0.9 + (tint + 0.5) * core * 0.6;
    // faint graticule, like a scope screen
    vec2 g = abs(fract(p * 2.0) - 0.5);
    col += vec3(0.03, 0.06, 0.05) * smoothstep(0.48, 0.5, max(g.x, g.y));
    gl_FragColor = vec4(col, 1.0);
}
