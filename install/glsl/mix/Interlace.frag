// Interlace: stripes of each input side by side, scrolling and turning.
//f0:Stripes:
//f1:Angle:
//f2:Scroll:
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
    float ang = fparams.y * 3.14159;
    float x = dot(p, vec2(cos(ang), sin(ang)));
    float n = 4.0 + floor(fparams.x * 60.0);
    float s = fract(x * n + T * (fparams.z - 0.5) * 2.0);
    // soft-edged square wave: 0 on the first half of each stripe pair, 1 on the second
    float k = clamp(smoothstep(0.47, 0.53, s) * (1.0 - smoothstep(0.97, 1.0, s)) + (1.0 - smoothstep(0.0, 0.03, s)), 0.0, 1.0);
    gl_FragColor = vec4(mix(a, b, k), 1.0);
}
