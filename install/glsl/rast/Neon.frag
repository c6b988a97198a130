// Neon: single-colour lines, brighter where the picture is bright, the colour running along them.
//f1:Hue:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec3 vColor;
varying float vLuma;
varying float vAlong;

const float TAU = 6.28318531;

void main()
{
    float T = float(itime) + ftime;
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.y + vAlong * 0.3 + T * 0.05 + vec3(0.0, 0.33, 0.67)));
    gl_FragColor = vec4(tint * (0.25 + 1.2 * vLuma), 1.0);
}
