// Source: the lines carry the colours of the picture beneath them.
//f1:Glow:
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
    vec3 col = vColor * (0.6 + fparams.y * 1.4) + vec3(vLuma) * fparams.y * 0.3;
    gl_FragColor = vec4(col, 1.0);
}
