// Difference: the difference of the inputs: where they agree it goes dark, where they differ it glows.
//f0:Gain:
//f1:Hue:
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

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

vec3 hueTurn(vec3 c, float a)
{
    vec3 k = vec3(0.57735);
    float ca = cos(a);
    return c * ca + cross(k, c) * sin(a) + k * dot(k, c) * (1.0 - ca);
}

void main()
{
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    vec3 d = abs(a - b) * (0.5 + fparams.x * 3.0);
    d = clamp(hueTurn(d, (fparams.y - 0.5) * TAU), 0.0, 1.0);
    vec3 col = mix(d, max(d, mix(a, b, 0.5) * 0.5), fparams.z);
    gl_FragColor = vec4(col, 1.0);
}
