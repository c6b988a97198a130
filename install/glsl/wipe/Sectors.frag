// Sectors: three turning sectors, one for each input.
//f0:Spin:
//f1:Softness:
//f2:Split:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

void main()
{
    float T = float(itime) + ftime;
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    vec3 c = texture2D(tex3, uv).rgb;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float ang = fract(atan(p.y, p.x) / TAU + T * (fparams.x - 0.5) * 0.5);
    float soft = 0.002 + fparams.y * 0.05;
    // the first sector's size is set by Split, the other two share the rest
    float s1 = 0.1 + fparams.z * 0.6;
    float s2 = s1 + (1.0 - s1) * 0.5;
    float ka = smoothstep(s1 + soft, s1 - soft, ang) * smoothstep(-soft, soft, ang) + smoothstep(1.0 - soft, 1.0 + soft, ang);
    float kb = smoothstep(s1 - soft, s1 + soft, ang) * smoothstep(s2 + soft, s2 - soft, ang);
    float kc = clamp(1.0 - ka - kb, 0.0, 1.0);
    gl_FragColor = vec4(a * ka + b * kb + c * kc, 1.0);
}
