// Trace: the spectrum drawn as an analyser's curve over a grid: the live bins as a bright
// line, the smoothed bins as a filled glow beneath it, low frequencies spread out on the left.
//f0:Range:
//f1:Gain:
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

float bin(float pos, float row)
{
    vec4 t = texture2D(tex2, vec2(clamp(pos, 0.0, 1.0), (row + 0.5) / 2.0));
    return (t.r + t.g * 256.0) * 255.0 / 65535.0;
}

void main()
{
    // Range: the share of the bins shown; the warp spreads the lows.
    float range = 0.08 + fparams.x * 0.92;
    float pos = pow(uv.x, 1.8) * range;
    float gain = 0.5 + fparams.y * 3.0;
    float live = clamp(bin(pos, 0.0) * gain, 0.0, 1.0) * 0.85 + 0.05;
    float smoothed = clamp(bin(pos, 1.0) * gain, 0.0, 1.0) * 0.85 + 0.05;
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + uv.x * 0.4 + vec3(0.0, 0.33, 0.67)));
    vec3 col = vec3(0.01, 0.015, 0.03);
    // grid
    vec2 g = abs(fract(uv * vec2(10.0, 8.0)) - 0.5);
    col += vec3(0.05, 0.07, 0.09) * step(0.47, max(g.x, g.y));
    // filled smoothed spectrum, brighter towards its top
    col += tint * 0.45 * step(uv.y, smoothed) * (0.3 + 0.7 * uv.y / max(smoothed, 0.05));
    // the live curve
    float px = 1.5 / tres.y;
    col += mix(tint, vec3(1.0), 0.6) * px / (abs(uv.y - live) + px);
    gl_FragColor = vec4(col, 1.0);
}
