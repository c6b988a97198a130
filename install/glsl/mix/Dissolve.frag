// Dissolve: a grainy dissolve: the second input eats through the first with burning edges.
//f0:Mix:
//f1:Grain:
//f2:Burn:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

float hash12(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float noise(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash12(i), hash12(i + vec2(1.0, 0.0)), u.x), mix(hash12(i + vec2(0.0, 1.0)), hash12(i + vec2(1.0)), u.x), u.y);
}

void main()
{
    float T = float(itime) + ftime;
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    float scale = 3.0 + fparams.y * 30.0;
    vec2 p = uv * vec2(tres.x / tres.y, 1.0) * scale;
    float n = noise(p + T * 0.2) * 0.65 + noise(p * 2.7 - T * 0.3) * 0.35;
    float m = fparams.x * 1.1 - 0.05;
    float k = smoothstep(m - 0.02, m + 0.02, n);
    float edge = exp(-abs(n - m) * 40.0) * fparams.z;
    vec3 fire = vec3(1.0, 0.55, 0.15) * edge * 2.0;
    gl_FragColor = vec4(mix(b, a, k) + fire, 1.0);
}
