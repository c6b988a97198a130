// Slices: the image cut in bands that slide past each other, colour fringes at the cuts.
//f0:Bands:
//f1:Slide:
//f2:Fringe:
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


float hash(float n)
{
    return fract(sin(n * 127.1) * 43758.5453);
}

void main()
{
    float T = float(itime) + ftime;
    float n = 3.0 + floor(fparams.x * 29.0);
    float band = floor(uv.y * n);
    float dir = hash(band) * 2.0 - 1.0;
    float shift = dir * fparams.y * 0.5 * sin(fparams.w * TAU + band * 0.7) + 0.02 * sin(T + band);
    float f = fparams.z * 0.02;
    vec2 q = vec2(uv.x + shift, uv.y);
    float r = texture2D(tex, vec2(fract(q.x + f), q.y)).r;
    float g = texture2D(tex, vec2(fract(q.x), q.y)).g;
    float b = texture2D(tex, vec2(fract(q.x - f), q.y)).b;
    float edge = smoothstep(0.0, 0.04, fract(uv.y * n)) * smoothstep(1.0, 0.96, fract(uv.y * n));
    gl_FragColor = vec4(vec3(r, g, b) * (0.75 + 0.25 * edge), 1.0);
}