// Aurora: curtains of northern light rippling over a starry night sky.
//f0:Glow:
//f1:Ripple:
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

vec3 hue(float h)
{
    return clamp(abs(fract(h + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
}

void main()
{
    float T = float(itime) + ftime;
    float t = T * 1.2;
    vec2 p = uv;
    float aspect = tres.x / tres.y;

    // night sky and twinkling stars
    vec3 col = mix(vec3(0.004, 0.01, 0.035), vec3(0.015, 0.03, 0.09), p.y);
    vec2 cell = floor(uv * tres / 3.0);
    float s = hash12(cell);
    col += vec3(0.9, 0.9, 1.0) * step(0.996, s) * (0.55 + 0.45 * sin(T * 6.0 + s * 90.0)) * smoothstep(0.3, 0.8, p.y);

    float ripple = 0.3 + fparams.y * 1.4;
    float glow = 0.25 + fparams.x * 1.1;

    for (int i = 0; i < 5; i++) {
        float fi = float(i);
        float x = p.x * aspect * (0.8 + fi * 0.23) + fi * 1.37;
        // the lower edge of the curtain, folding slowly
        float base = 0.3 + fi * 0.05
                   + 0.10 * sin(x * 1.7 + t * (0.35 + fi * 0.07))
                   + 0.05 * ripple * sin(x * 4.3 - t * 0.8 + fi * 2.0)
                   + 0.02 * ripple * sin(x * 11.0 + t * 1.3);
        float d = p.y - base;
        // bright lower edge, fading upwards; nothing below the edge
        float curtain = smoothstep(-0.015, 0.0, d) * exp(-max(d, 0.0) * (5.0 + fi * 1.5));
        // vertical rays that drift along the curtain
        float rays = 0.55 + 0.45 * sin(x * 38.0 + 3.0 * sin(x * 5.0 + t * 0.7) + t * 0.5);
        rays *= 0.7 + 0.3 * sin(x * 13.0 - t * 0.4);
        // green at the edge, turning violet higher up
        vec3 c = hue(fparams.z - 0.17 + clamp(d * 1.6, 0.0, 0.5));
        col += c * curtain * rays * glow / (1.0 + fi * 0.35);
    }

    // faint glow on the horizon
    col += vec3(0.02, 0.06, 0.05) * glow * exp(-p.y * 8.0);
    gl_FragColor = vec4(col, 1.0);
}
