// Chroma: lens fringes: red, green and blue drift apart towards the edges.
//f0:Amount:
//f1:Angle:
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
    vec2 c = uv - 0.5;
    float amount = fparams.x * 0.06;
    float ang = fparams.y * TAU + fparams.z * 2.0 * sin(T * 1.7);
    vec2 dir = vec2(cos(ang), sin(ang)) * amount;
    // radial part grows with distance from the centre, plus a steady offset
    vec2 rad = c * amount * 1.5;
    vec3 col;
    col.r = texture2D(tex, mirrorUV(uv + dir + rad)).r;
    col.g = texture2D(tex, mirrorUV(uv)).g;
    col.b = texture2D(tex, mirrorUV(uv - dir - rad)).b;
    gl_FragColor = vec4(col, 1.0);
}
