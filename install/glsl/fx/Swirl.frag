// Swirl: a whirlpool twisting the middle of the picture.
//f0:Strength:
//f1:Radius:
//f2:Wobble:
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

void main()
{
    float T = float(itime) + ftime;
    vec2 aspect = vec2(tres.x / tres.y, 1.0);
    vec2 centre = vec2(0.5) + fparams.z * 0.15 * vec2(sin(T * 1.1), cos(T * 0.9));
    vec2 d = (uv - centre) * aspect;
    float r = length(d);
    float radius = 0.1 + fparams.y * 0.7;
    float amt = (fparams.x * 2.0 - 0.6) * 8.0 * (1.0 + 0.3 * sin(T));
    float f = smoothstep(radius, 0.0, r);
    float a = amt * f * f;
    vec2 q = vec2(cos(a) * d.x - sin(a) * d.y, sin(a) * d.x + cos(a) * d.y);
    gl_FragColor = vec4(texture2D(tex, mirrorUV(q / aspect + centre)).rgb, 1.0);
}
