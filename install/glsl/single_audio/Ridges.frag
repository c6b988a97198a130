// Ridges: the waveform drawn as stacked ridges, each line a later stretch of the block.
//f0:Lines:
//f1:Gain:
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

float wave(float x)
{
    return (texture2D(tex, vec2(fract(x), 0.5)).r - 0.5) * 2.0;
}

void main()
{
    float T = float(itime) + ftime;
    float n = 6.0 + floor(fparams.x * 18.0);
    float gain = 0.5 + fparams.y * 3.0;
    vec3 col = vec3(0.0);
    float covered = 0.0;
    // front lines are drawn first and hide the ones behind them
    for (int i = 0; i < 24; i++) {
        float fi = float(i);
        if (fi >= n) break;
        float base = 0.1 + fi / n * 0.8;
        // the middle of each line swings most, like a hill range
        float e = (uv.x - 0.5) * 3.5;
        float env = exp(-e * e);
        float h = base + wave(uv.x * 0.5 + fi * 0.037) * env * gain / n;
        float d = uv.y - h;
        float line = smoothstep(0.004, 0.0, abs(d));
        vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + fi / n * 0.5 + vec3(0.0, 0.33, 0.67)));
        col += tint * line * (1.0 - covered);
        covered = max(covered, step(d, 0.0));
    }
    gl_FragColor = vec4(col, 1.0);
}
