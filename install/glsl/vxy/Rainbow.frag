// Rainbow: the vector trace painted through the spectrum from its oldest to its newest sample.
//f0:Spread:
//f1:Speed:
//f2:Brightness:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying float vIndex;

const float TAU = 6.28318531;

void main()
{
    float T = float(itime) + ftime;
    vec3 col = 0.5 + 0.5 * cos(TAU * (vIndex * (0.2 + fparams.x * 2.0) + T * fparams.y + vec3(0.0, 0.33, 0.67)));
    gl_FragColor = vec4(col, clamp(0.2 + fparams.z * 1.2, 0.0, 1.0));
}
