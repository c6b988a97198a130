// Motion: only what moves shows: the difference between now and a tap, in colour.
//f0:Gain:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform ivec4 iparams;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

vec3 tap(sampler2D s, int t, vec3 live)
{
    return (t <= 0 || t > iparams.w) ? live : texture2D(s, uv).rgb;
}

void main()
{
    float T = float(itime) + ftime;
    vec3 live = texture2D(tex, uv).rgb;
    vec3 a = tap(tex2, iparams.x, live);
    vec3 b = tap(tex3, iparams.y, live);
    float m1 = length(live - a);
    float m2 = length(live - b);
    float g = 0.5 + fparams.x * 4.0;
    vec3 c1 = 0.5 + 0.5 * cos(TAU * (T * 0.1 + vec3(0.0, 0.33, 0.67)));
    vec3 c2 = 0.5 + 0.5 * cos(TAU * (T * 0.1 + 0.5 + vec3(0.0, 0.33, 0.67)));
    vec3 col = c1 * m1 * g + c2 * m2 * g + live * 0.1;
    gl_FragColor = vec4(col, 1.0);
}
