// Oscillators: three analog-style oscillators, one per colour, beating against the raster.
//f0:Frequency:
//f1:Tilt:
//f2:Shape:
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

// Sine at shape 0, turning into a square wave at 1 and a triangle halfway.
float osc(float x, float shape)
{
    float s = sin(x);
    float tri = 1.0 - 4.0 * abs(fract(x / TAU + 0.25) - 0.5);
    float sq = clamp(s * 12.0, -1.0, 1.0);
    return shape < 0.5 ? mix(s, tri, shape * 2.0) : mix(tri, sq, shape * 2.0 - 1.0);
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = uv;
    float f = 1.0 + fparams.x * 16.0;
    float tilt = (fparams.y - 0.5) * 2.0;
    float shape = fparams.z;
    float r = osc(TAU * (p.x * f + p.y * tilt * f * 0.5) + T * 3.0, shape);
    float g = osc(TAU * (p.y * f * 0.75 - p.x * tilt * f * 0.3) - T * 2.3 + r * 1.5, shape);
    float b = osc(TAU * ((p.x + p.y) * f * 0.5) + T * 1.7 + g * 1.5, shape);
    vec3 col = 0.5 + 0.5 * vec3(r, g, b);
    col = col * col * (3.0 - 2.0 * col);
    gl_FragColor = vec4(col, 1.0);
}
