// Ripple: rings of water spread from the centre and bend the image beneath them.
//f0:Depth:
//f1:Rings:
//f2:Shine:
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


void main()
{
    float T = float(itime) + ftime;
    vec2 aspect = vec2(tres.x / tres.y, 1.0);
    vec2 p = (uv - 0.5) * aspect;
    float r = length(p) + 1e-4;
    float k = 10.0 + fparams.y * 50.0;
    float phase = fparams.w * TAU + T * 0.5;
    float wave = sin(r * k - phase) * exp(-r * 2.0);
    vec2 q = uv + (p / r) / aspect * wave * fparams.x * 0.04;
    vec3 col = texture2D(tex, clamp(q, 0.0, 1.0)).rgb;
    float glint = pow(max(wave, 0.0), 4.0) * fparams.z;
    gl_FragColor = vec4(col + glint * vec3(0.9, 0.95, 1.0), 1.0);
}