// Tiles: a turning chequerboard, each square showing one input or the other.
//f0:Tiles:
//f1:Phase:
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
    float T = float(itime) + ftime;
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float ang = T * 0.2;
    p = vec2(cos(ang) * p.x - sin(ang) * p.y, sin(ang) * p.x + cos(ang) * p.y);
    float n = 2.0 + floor(fparams.x * 14.0);
    vec2 q = p * n + fparams.y * 2.0;
    vec2 s = sin(q * 3.14159);
    float soft = 0.02 + fparams.z * 0.9;
    float k = smoothstep(-soft, soft, s.x * s.y);
    gl_FragColor = vec4(mix(a, b, k), 1.0);
}
