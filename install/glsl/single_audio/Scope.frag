// Scope: the audio waveform as a glowing oscilloscope trace.
//f0:Gain:
//f1:Width:
//f2:Hue:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

// One sample of the waveform row, -1..1.
float wave(float x)
{
    return (texture2D(tex, vec2(clamp(x, 0.0, 1.0), 0.5)).r - 0.5) * 2.0;
}

void main()
{
    float T = float(itime) + ftime;
    float gain = 0.2 + fparams.x * 1.6;
    float width = 0.002 + fparams.y * 0.02;
    float px = 1.0 / tres.x;
    // distance to the polyline through the neighbouring samples
    float d = 1.0;
    vec2 p = vec2(uv.x, uv.y - 0.5);
    vec2 prev = vec2(uv.x - 3.0 * px, wave(uv.x - 3.0 * px) * gain * 0.45);
    for (int i = -2; i <= 3; i++) {
        float x = uv.x + float(i) * px;
        vec2 cur = vec2(x, wave(x) * gain * 0.45);
        vec2 pa = p - prev;
        vec2 ba = cur - prev;
        float h = clamp(dot(pa, ba) / max(dot(ba, ba), 1.0e-8), 0.0, 1.0);
        d = min(d, length(pa - ba * h));
        prev = cur;
    }
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.3 + vec3(0.0, 0.33, 0.67)));
    vec3 col = tint * (width / (d + width)) * 0.8 + vec3(1.0) * smoothstep(width, 0.0, d) * 0.6;
    // graticule
    vec2 g = abs(fract(uv * vec2(10.0, 8.0)) - 0.5);
    col += vec3(0.04, 0.08, 0.07) * smoothstep(0.47, 0.5, max(g.x, g.y));
    gl_FragColor = vec4(col, 1.0);
}
