// ScopeOverlay: the waveform drawn over the picture, which brightens with the sound.
//f0:Gain:
//f1:Width:
//f2:Mix:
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

float wave(float x)
{
    return (texture2D(tex2, vec2(clamp(x, 0.0, 1.0), 0.5)).r - 0.5) * 2.0;
}

void main()
{
    float T = float(itime) + ftime;
    vec3 src = texture2D(tex, uv).rgb;
    // loudness from a handful of samples across the block
    float level = 0.0;
    for (int i = 0; i < 16; i++) {
        level += abs(wave((float(i) + 0.5) / 16.0));
    }
    level /= 16.0;
    float gain = 0.2 + fparams.x * 1.6;
    float width = 0.002 + fparams.y * 0.015;
    // distance to the polyline through the neighbouring samples
    float px = 1.0 / tres.x;
    vec2 p = vec2(uv.x, uv.y - 0.5);
    vec2 prev = vec2(uv.x - 3.0 * px, wave(uv.x - 3.0 * px) * gain * 0.45);
    float d = 1.0;
    for (int i = -2; i <= 3; i++) {
        float x = uv.x + float(i) * px;
        vec2 cur = vec2(x, wave(x) * gain * 0.45);
        vec2 pa = p - prev;
        vec2 ba = cur - prev;
        float h = clamp(dot(pa, ba) / max(dot(ba, ba), 1.0e-8), 0.0, 1.0);
        d = min(d, length(pa - ba * h));
        prev = cur;
    }
    vec3 tint = 0.5 + 0.5 * cos(TAU * (T * 0.1 + uv.x * 0.5 + vec3(0.0, 0.33, 0.67)));
    vec3 trace = tint * width / (d + width) + vec3(1.0) * smoothstep(width, 0.0, d);
    vec3 col = src * (0.7 + level * 2.0 * fparams.z) + trace * fparams.z * 1.5;
    gl_FragColor = vec4(col, 1.0);
}
