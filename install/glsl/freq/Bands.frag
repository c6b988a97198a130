// Bands: three rings for low, middle and high, each swelling with its band.
//f0:Size:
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

float result(float x, float y)
{
    vec4 t = texture2D(tex, vec2((x + 0.5) / 10.0, (y + 0.5) / 6.0));
    return (t.r + t.g * 256.0) * 255.0 / 65535.0;
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float gain = 0.5 + fparams.y * 2.0;
    vec3 col = vec3(0.0);
    for (int i = 0; i < 3; i++) {
        float fi = float(i);
        float level = clamp(result(fi, 4.0) * gain, 0.0, 1.0);
        float peak = clamp(result(fi, 3.0) * gain, 0.0, 1.0);
        vec2 c = vec2((fi - 1.0) * 0.42, 0.0);
        float base = 0.05 + fparams.x * 0.12;
        float r = base + level * 0.12;
        float d = length(p - c);
        vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + fi * 0.3 + vec3(0.0, 0.33, 0.67)));
        col += tint * smoothstep(r, r - 0.01, d) * (0.3 + 0.7 * level);
        col += tint * 0.004 / (abs(d - r - 0.02 - peak * 0.05) + 0.004) * 0.5;
        col += tint * 0.15 * exp(-d * 5.0) * level;
    }
    gl_FragColor = vec4(col, 1.0);
}
