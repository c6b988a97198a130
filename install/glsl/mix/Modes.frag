// Modes: the classic blend modes: multiply, screen, overlay, add, subtract, difference, hard light, dodge.
//f0:Mode:
//f1:Amount:
//f2:Hue:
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

vec3 blendMode(vec3 a, vec3 b, float m)
{
    if (m < 1.0) return a * b;
    if (m < 2.0) return 1.0 - (1.0 - a) * (1.0 - b);
    if (m < 3.0) return mix(2.0 * a * b, 1.0 - 2.0 * (1.0 - a) * (1.0 - b), step(0.5, a));
    if (m < 4.0) return a + b;
    if (m < 5.0) return a - b;
    if (m < 6.0) return abs(a - b);
    if (m < 7.0) return mix(2.0 * a * b, 1.0 - 2.0 * (1.0 - a) * (1.0 - b), step(0.5, b));
    return a / max(1.0 - b, 0.05);
}

vec3 hueTurn(vec3 c, float a)
{
    vec3 k = vec3(0.57735);
    float ca = cos(a);
    return c * ca + cross(k, c) * sin(a) + k * dot(k, c) * (1.0 - ca);
}

void main()
{
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = clamp(hueTurn(texture2D(tex2, uv).rgb, (fparams.z - 0.5) * TAU), 0.0, 1.0);
    float m = floor(fparams.x * 7.99);
    vec3 col = mix(a, clamp(blendMode(a, b, m), 0.0, 1.0), fparams.y * 2.0 > 1.0 ? 1.0 : fparams.y * 2.0);
    // above the middle of Amount the blend is pushed further for a harder look
    col = mix(col, col * col * (3.0 - 2.0 * col), max(fparams.y * 2.0 - 1.0, 0.0));
    gl_FragColor = vec4(col, 1.0);
}
