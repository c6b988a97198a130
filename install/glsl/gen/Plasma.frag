// Plasma: the classic flowing plasma, sums of travelling sines through a cosine palette.
//f0:Scale:
//f1:Warp:
//f2:Hue:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

void main()
{
    float T = float(itime) + ftime;
    float t = T * 1.5;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0) * (2.0 + fparams.x * 10.0);
    float w = fparams.y * 2.0;
    p += w * 0.3 * vec2(sin(p.y * 1.3 + t), cos(p.x * 1.1 - t * 0.8));
    float v = sin(p.x + t);
    v += sin((p.y + t) * 0.5);
    v += sin((p.x + p.y + t) * 0.5);
    vec2 c = p + vec2(sin(t * 0.33) * 3.0, cos(t * 0.5) * 3.0);
    v += sin(sqrt(dot(c, c) + 1.0) + t);
    v *= 0.5;
    vec3 col = 0.5 + 0.5 * cos(TAU * (v * 0.5 + fparams.z + vec3(0.0, 0.33, 0.67)));
    col *= 0.75 + 0.25 * sin(v * 3.14159 * 2.0);
    gl_FragColor = vec4(col, 1.0);
}
