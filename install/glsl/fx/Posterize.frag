// Posterize: cartoon colours: flat bands of tone with inked outlines.
//f0:Levels:
//f1:Hue Drift:
//f2:Ink:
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

// Mirrored repeat, so that any coordinate lands on the picture.
vec2 mirrorUV(vec2 p)
{
    return 1.0 - abs(mod(p, 2.0) - 1.0);
}

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

vec3 hueTurn(vec3 c, float a)
{
    // rotation about the grey axis
    vec3 k = vec3(0.57735);
    float ca = cos(a);
    return c * ca + cross(k, c) * sin(a) + k * dot(k, c) * (1.0 - ca);
}

void main()
{
    float T = float(itime) + ftime;
    vec3 src = texture2D(tex, uv).rgb;
    float n = 2.0 + floor(fparams.x * 8.0);
    vec3 col = floor(src * n + 0.5) / n;
    col = clamp(hueTurn(col, fparams.y * T * 2.0), 0.0, 1.0);
    vec2 px = 1.5 / tres;
    float gx = luma(texture2D(tex, uv + vec2(px.x, 0.0)).rgb) - luma(texture2D(tex, uv - vec2(px.x, 0.0)).rgb);
    float gy = luma(texture2D(tex, uv + vec2(0.0, px.y)).rgb) - luma(texture2D(tex, uv - vec2(0.0, px.y)).rgb);
    float e = smoothstep(0.05, 0.2, length(vec2(gx, gy)));
    col *= 1.0 - e * fparams.z;
    gl_FragColor = vec4(col, 1.0);
}
