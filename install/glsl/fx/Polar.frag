// Polar: wraps the picture around the centre into rings and spokes.
//f0:Zoom:
//f1:Twist:
//f2:Repeat:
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
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float r = length(p);
    float a = atan(p.y, p.x) / TAU + 0.5;
    float rep = 1.0 + floor(fparams.z * 5.0);
    float x = a * rep + r * (fparams.y - 0.5) * 4.0 + T * 0.05;
    float y = r * (0.6 + fparams.x * 2.5) - T * 0.1;
    gl_FragColor = vec4(texture2D(tex, mirrorUV(vec2(x * 2.0, y * 2.0))).rgb, 1.0);
}
