// Beam: the vector trace as an electron beam: the newest samples burn bright, the older fade.
//f0:Hue:
//f1:Tail:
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
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.x + 0.3 + vec3(0.0, 0.33, 0.67)));
    float age = 1.0 - vIndex;
    float a = exp(-age * (0.5 + (1.0 - fparams.y) * 6.0)) * (0.3 + fparams.z * 1.4);
    gl_FragColor = vec4(mix(tint, vec3(1.0), vIndex * 0.5), clamp(a, 0.0, 1.0));
}
