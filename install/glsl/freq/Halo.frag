// Halo: a ring whose rim is pushed out by the spectrum all the way round (the bins run once
// around it, mirrored), turning slowly, its glow coloured by the low, middle and high bands.
//f0:Radius:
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

float bin(float pos)
{
    vec4 t = texture2D(tex2, vec2(clamp(pos, 0.0, 1.0), 0.75));
    return (t.r + t.g * 256.0) * 255.0 / 65535.0;
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float r = length(p);
    float a = fract(atan(p.y, p.x) / TAU + T * 0.03 + 1.0);
    float m = abs(a * 2.0 - 1.0);  // mirrored: 0 at one side, 1 opposite
    float gain = 0.5 + fparams.y * 4.0;
    float push = clamp(bin(m * m * 0.35) * gain, 0.0, 1.0);
    float base = 0.12 + fparams.x * 0.2;
    float rim = base + push * 0.18;
    float low = clamp(result(0.0, 4.0) * gain * 0.5, 0.0, 1.0);
    float mid = clamp(result(1.0, 4.0) * gain * 0.5, 0.0, 1.0);
    float high = clamp(result(2.0, 4.0) * gain * 0.5, 0.0, 1.0);
    vec3 bands = vec3(0.3 + low, 0.2 + mid, 0.3 + high);
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + m * 0.25 + vec3(0.0, 0.33, 0.67)));
    vec3 col = vec3(0.01, 0.01, 0.025);
    float d = r - rim;
    col += tint * bands * 0.01 / (abs(d) + 0.01);
    col += tint * bands * 0.25 * smoothstep(0.0, -0.1, d) * step(base * 0.5, r) * push;
    col += bands * 0.12 * exp(-r * 4.0);
    gl_FragColor = vec4(col, 1.0);
}
