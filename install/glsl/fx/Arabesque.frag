// Arabesque: a kaleidoscope folding the picture into turning mirrored segments.
//f0:Segments:
//f1:Turn:
//f2:Zoom:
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
    vec2 p = (uv - 0.5) * aspect;
    float n = 2.0 + floor(fparams.x * 10.0);
    float seg = TAU / n;
    float r = length(p) * (0.3 + fparams.z * 1.7);
    float a = atan(p.y, p.x) + T * (fparams.y - 0.5) * 2.0;
    a = mod(a, seg);
    a = abs(a - 0.5 * seg);
    vec2 q = vec2(cos(a), sin(a)) * r;
    // the source turns slowly the other way, so the pattern keeps blooming
    float b = -T * 0.15;
    q = vec2(cos(b) * q.x - sin(b) * q.y, sin(b) * q.x + cos(b) * q.y);
    vec3 col = texture2D(tex, mirrorUV(q / aspect + 0.5)).rgb;
    gl_FragColor = vec4(col, 1.0);
}
