// Displace: the second input pushes the first around: its light bends the picture.
//f0:Amount:
//f1:Angle:
//f2:Show:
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

void main()
{
    float T = float(itime) + ftime;
    vec3 b = texture2D(tex2, uv).rgb;
    float l = luma(b);
    float ang = fparams.y * TAU + l * 3.0;
    vec2 off = vec2(cos(ang), sin(ang)) * (l - 0.3) * fparams.x * 0.15;
    off += (b.rg - 0.5) * fparams.x * 0.05 * vec2(sin(T), cos(T));
    vec2 q = 1.0 - abs(mod(uv + off, 2.0) - 1.0);
    vec3 a = texture2D(tex, q).rgb;
    gl_FragColor = vec4(mix(a, max(a, b), fparams.z * 0.6), 1.0);
}
