// Spiral: luminous arms winding into the centre, turning like a galaxy.
//f0:Arms:
//f1:Twist:
//f2:Hue:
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

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float r = length(p) + 1.0e-4;
    float a = atan(p.y, p.x);
    float arms = 1.0 + floor(fparams.x * 7.0);
    float twist = 2.0 + fparams.y * 14.0;
    float s = a * arms + log(r) * twist - T * 3.0;
    float band = 0.5 + 0.5 * cos(s);
    float arm = pow(band, 4.0);
    float core = exp(-r * 9.0);
    vec3 c1 = 0.5 + 0.5 * cos(TAU * (fparams.z + r * 0.8 - T * 0.05 + vec3(0.0, 0.33, 0.67)));
    vec3 c2 = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.45 + vec3(0.0, 0.2, 0.4)));
    vec3 col = c1 * arm * (0.3 + 1.2 * exp(-r * 1.5)) + c2 * band * 0.15;
    col += vec3(1.0, 0.9, 0.8) * core * 1.2;
    col *= smoothstep(0.85, 0.2, r) * 0.8 + 0.2;
    gl_FragColor = vec4(col, 1.0);
}
