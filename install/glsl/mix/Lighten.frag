// Lighten: keeps the brighter (or the darker) of the two inputs at every point.
//f0:Mode:
//f1:Balance:
//f2:Softness:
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
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    float bal = (fparams.y - 0.5) * 0.6;
    float la = luma(a) - bal;
    float lb = luma(b) + bal;
    float soft = 0.01 + fparams.z * 0.3;
    float pickB = smoothstep(-soft, soft, lb - la);
    vec3 lighter = mix(a, b, pickB);
    vec3 darker = mix(b, a, pickB);
    gl_FragColor = vec4(mix(lighter, darker, step(0.5, fparams.x)), 1.0);
}
