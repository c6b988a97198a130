// Ring: the waveform wrapped round a pulsing circle.
//f0:Radius:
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
    return (texture2D(tex, vec2(x, 0.5)).r - 0.5) * 2.0;
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float r = length(p);
    float a = atan(p.y, p.x) / TAU + 0.5;
    // the seam at the start of the block is hidden by a mirrored read
    float x = 1.0 - abs(a * 2.0 - 1.0);
    float w = wave(x * 0.98 + 0.01);
    float base = 0.1 + fparams.x * 0.3;
    float rr = base + w * (0.05 + fparams.y * 0.25);
    float d = abs(r - rr);
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + a + T * 0.1 + vec3(0.0, 0.33, 0.67)));
    vec3 col = tint * 0.006 / (d + 0.004);
    col += tint * 0.15 * smoothstep(rr, 0.0, r);
    gl_FragColor = vec4(col, 1.0);
}
