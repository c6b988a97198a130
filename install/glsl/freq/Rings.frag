// Rings: every FFT bin as a ring around the centre, low bins inside, high bins outside, so
// the spectrum ripples outwards like rings on water; the smoothed levels glow behind the live
// ones.
//f0:Zoom:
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

// Level of the bin at `pos` (0..1 across the 720 bins), row 0 live or row 1 smoothed.
float bin(float pos, float row)
{
    vec4 t = texture2D(tex2, vec2(clamp(pos, 0.0, 1.0), (row + 0.5) / 2.0));
    return (t.r + t.g * 256.0) * 255.0 / 65535.0;
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float r = length(p) * 1.6;
    // Zoom: how much of the spectrum the rings show, low bins always in the middle.
    float range = 0.05 + fparams.x * 0.6;
    float pos = r * r * range;
    float gain = 0.5 + fparams.y * 4.0;
    float live = clamp(bin(pos, 0.0) * gain, 0.0, 1.0);
    float smoothed = clamp(bin(pos, 1.0) * gain, 0.0, 1.0);
    float rings = 0.5 + 0.5 * cos(r * 60.0 - T * 4.0);
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + r * 0.5 + live * 0.3 + vec3(0.0, 0.33, 0.67)));
    vec3 col = tint * live * (0.4 + 0.6 * rings);
    col += tint.zxy * smoothed * 0.35;
    col *= smoothstep(1.05, 0.8, r);
    col += vec3(0.015, 0.02, 0.04);
    gl_FragColor = vec4(col, 1.0);
}
