// Phosphor: an oscilloscope tube: the trace in a phosphor colour that glows where the beam
// is newest and dims along its tail, with the slight flicker of a real tube. A wider "Line
// Spread" (a bigger picture) burns a little brighter.
//f0:Phosphor:
//f1:Persistence:
//f2:Brightness:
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
varying float vIndex;

void main()
{
    float T = float(itime) + ftime;
    // Phosphor: green P1, through amber, to a cold blue-white.
    vec3 green = vec3(0.25, 1.0, 0.35);
    vec3 amber = vec3(1.0, 0.62, 0.12);
    vec3 cold = vec3(0.6, 0.8, 1.0);
    float k = fparams.x * 2.0;
    vec3 tint = k < 1.0 ? mix(green, amber, k) : mix(amber, cold, k - 1.0);
    float age = 1.0 - vIndex;
    float persistence = 0.5 + (1.0 - fparams.y) * 8.0;
    float flicker = 0.93 + 0.07 * sin(T * 47.0);
    float spread = float(iparams.y - 2) / 3.0;
    float a = exp(-age * persistence) * (0.35 + fparams.z * 1.3) * flicker * (0.85 + 0.3 * spread);
    gl_FragColor = vec4(mix(tint, vec3(1.0), vIndex * vIndex * 0.4), clamp(a, 0.05, 1.0));
}
