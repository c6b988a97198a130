// Blend: cross-fades the two inputs, from a plain mix to a glowing screen blend.
//f0:Mix:
//f1:Glow:
//f2:Sway:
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
    float m = clamp(fparams.x + fparams.z * 0.5 * sin(T * 2.0), 0.0, 1.0);
    vec3 fade = mix(a, b, m);
    // screen blend, weighted by the same position
    vec3 wa = a * (1.0 - max(m - 0.5, 0.0) * 2.0);
    vec3 wb = b * (1.0 - max(0.5 - m, 0.0) * 2.0);
    vec3 screen = 1.0 - (1.0 - wa) * (1.0 - wb);
    gl_FragColor = vec4(mix(fade, screen, fparams.y), 1.0);
}
