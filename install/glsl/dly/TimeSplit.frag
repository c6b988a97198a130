// TimeSplit: red, green and blue from three moments: live, tap 1 and tap 2.
//f0:Mix:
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
    vec3 live = texture2D(tex, uv).rgb;
    vec3 a = tap(tex2, iparams.x, live);
    vec3 b = tap(tex3, iparams.y, live);
    vec3 split = vec3(live.r, a.g, b.b);
    gl_FragColor = vec4(mix(live, split, 0.3 + fparams.x * 0.7), 1.0);
}
