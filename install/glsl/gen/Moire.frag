// Moire: two wandering sets of rings whose interference blooms into colour.
//f0:Density:
//f1:Separation:
//f2:Colour:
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
    float k = 30.0 + fparams.x * 120.0;
    float sep = 0.05 + fparams.y * 0.45;
    vec2 c1 = vec2(cos(T * 0.7), sin(T * 0.9)) * sep;
    vec2 c2 = vec2(cos(T * 0.5 + 2.0), sin(T * 0.6 + 1.0)) * sep;
    vec2 c3 = vec2(sin(T * 0.3), cos(T * 0.4)) * sep * 0.5;
    float a = sin(length(p - c1) * k);
    float b = sin(length(p - c2) * k);
    float c = sin(length(p - c3) * k * 0.97);
    vec3 mono = vec3(0.5 + 0.5 * a * b);
    vec3 colour = 0.5 + 0.5 * vec3(a * b, b * c, c * a);
    colour = 0.5 + 0.5 * cos(TAU * (colour * 0.8 + T * 0.05 + vec3(0.0, 0.25, 0.5)));
    vec3 col = mix(mono, colour, fparams.z);
    col *= 1.0 - 0.5 * smoothstep(0.4, 0.8, length(p));
    gl_FragColor = vec4(col, 1.0);
}
