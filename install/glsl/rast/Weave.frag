// Weave: horizontal and vertical strips in two colours, every other strip a shade darker,
// so "Both" looks like woven thread; the picture's brightness shows through the weave.
//f1:Colour:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
precision mediump int;
uniform vec4 fparams;
uniform ivec4 iparams;
uniform float ftime;
uniform int itime;
varying vec3 vColor;
varying float vLuma;
varying float vAlong;

const float TAU = 6.28318531;

void main()
{
    // iparams: strip index, lines, points, direction (0 horizontal, 1 vertical).
    float dir = float(iparams.w);
    float odd = mod(float(iparams.x), 2.0);
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.y + dir * 0.45 + vec3(0.0, 0.33, 0.67)));
    float shade = 1.0 - odd * 0.35;
    gl_FragColor = vec4(tint * shade * (0.3 + 1.0 * vLuma), 1.0);
}
