// Tiles: the image repeated in mirrored tiles that slide and turn.
//f0:Tiles:
//f1:Drift:
//f2:Turn:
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
    float a = (fparams.z - 0.5) * T * 0.5;
    p = vec2(cos(a) * p.x - sin(a) * p.y, sin(a) * p.x + cos(a) * p.y);
    float n = 1.0 + floor(fparams.x * 6.0);
    vec2 q = p / aspect * n + 0.5 + vec2(T, T * 0.6) * ((fparams.y - 0.5) * 0.3 + 0.03);
    q += 0.5 * vec2(sin(fparams.w * TAU), cos(fparams.w * TAU));
    q = 1.0 - abs(mod(q, 2.0) - 1.0);
    gl_FragColor = vec4(texture2D(tex, q).rgb, 1.0);
}
