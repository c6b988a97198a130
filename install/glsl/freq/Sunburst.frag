// Sunburst: the ten spectrum bars as rays around a slowly turning centre, mirrored so the
// low bars meet at the top, with their peak holds as bright sparks at the ray tips.
//f0:Spin:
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

// Result value at texel (x, y) of the 10 x 6 analysis image.
float result(float x, float y)
{
    vec4 t = texture2D(tex, vec2((x + 0.5) / 10.0, (y + 0.5) / 6.0));
    return (t.r + t.g * 256.0) * 255.0 / 65535.0;
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float r = length(p);
    float spin = (fparams.x - 0.5) * 0.6 * T;
    float a = fract(atan(p.x, p.y) / TAU + spin + 1.0);
    // 20 sectors: bars 0..9 clockwise, then mirrored back.
    float sector = floor(a * 20.0);
    float bar = sector < 10.0 ? sector : 19.0 - sector;
    float f = fract(a * 20.0);
    float gain = 0.4 + fparams.y * 2.0;
    float level = clamp(result(bar, 0.0) * gain, 0.0, 1.0);
    float peak = clamp(result(bar, 1.0) * gain, 0.0, 1.0);
    float inner = 0.08;
    float len = inner + level * 0.38;
    float tip = inner + peak * 0.38;
    float ray = smoothstep(0.1, 0.2, f) * smoothstep(0.9, 0.8, f);
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + bar * 0.07 + r * 0.8 + vec3(0.0, 0.33, 0.67)));
    vec3 col = vec3(0.02, 0.015, 0.04);
    col += tint * ray * step(inner, r) * step(r, len) * (0.35 + 0.65 * (r - inner) / max(len - inner, 0.02));
    col += vec3(1.0, 0.95, 0.8) * ray * 0.006 / (abs(r - tip - 0.01) + 0.006);
    // the hub breathes with the low band
    float low = clamp(result(0.0, 4.0) * gain, 0.0, 1.0);
    col += tint * smoothstep(inner, inner - 0.02, r) * (0.25 + 0.75 * low);
    gl_FragColor = vec4(col, 1.0);
}
