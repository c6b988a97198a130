// Dashes: the trace broken into dashes that run along it from the oldest sample to the
// newest, each dash a step further round the colour wheel.
//f0:Dashes:
//f1:Speed:
//f2:Hue:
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
    float count = 4.0 + floor(fparams.x * 60.0);
    float run = vIndex * count - T * (fparams.y - 0.5) * 12.0;
    float dash = floor(run);
    float on = step(fract(run), 0.6);
    vec3 col = 0.5 + 0.5 * cos(TAU * (fparams.z + dash * 0.08 + vec3(0.0, 0.33, 0.67)));
    gl_FragColor = vec4(col, on * (0.5 + 0.5 * vIndex));
}
