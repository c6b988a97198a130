// Kaleido: the image folded into mirrored wedges that turn with the beat.
//f0:Wedges:
//f1:Zoom:
//f2:Spin:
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
    float n = 2.0 + floor(fparams.x * 10.0);
    float seg = TAU / n;
    float a = atan(p.y, p.x) + fparams.w * TAU + (fparams.z - 0.5) * T * 0.6;
    a = mod(a, seg);
    a = abs(a - seg * 0.5);
    float r = length(p) * (0.4 + fparams.y * 1.6);
    vec2 q = vec2(cos(a), sin(a)) * r + 0.5 + 0.05 * vec2(sin(T * 0.3), cos(T * 0.23));
    q = 1.0 - abs(mod(q, 2.0) - 1.0);
    gl_FragColor = vec4(texture2D(tex, q).rgb, 1.0);
}