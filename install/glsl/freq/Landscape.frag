// Landscape: the full spectrum as a glowing landscape on a logarithmic scale, live and smoothed.
//f0:Gain:
//f1:Smoothing:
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

float bin(float u, float row)
{
    vec4 t = texture2D(tex2, vec2(u, row));
    return (t.r + t.g * 256.0) * 255.0 / 65535.0;
}

void main()
{
    float T = float(itime) + ftime;
    // logarithmic frequency axis: low bins get most of the width
    float u = (pow(64.0, uv.x) - 1.0) / 63.0 * 0.95 + 1.0 / 720.0;
    float live = bin(u, 0.25);
    float smoothed = bin(u, 0.75);
    float v = mix(live, smoothed, fparams.y) * (0.5 + fparams.x * 3.0);
    v = clamp(v, 0.0, 1.0) * 0.85 + 0.02;
    float y = uv.y;
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + uv.x * 0.7 + vec3(0.0, 0.33, 0.67)));
    float fill = step(y, v) * (0.25 + 0.75 * y / v);
    float edge = 0.004 / (abs(y - v) + 0.004);
    vec3 col = tint * fill * 0.7 + tint * edge * 0.6;
    col += vec3(0.02, 0.03, 0.06) * (1.0 - y);
    gl_FragColor = vec4(col, 1.0);
}
