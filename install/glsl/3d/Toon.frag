// Toon: flat bands of light like a cartoon, with glowing edges in line modes.
//f1:Bands:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec3 vNormal;
varying vec3 vPos;
varying vec2 vUV;

const float TAU = 6.28318531;

void main()
{
    float T = float(itime) + ftime;
    vec3 n = normalize(vNormal);
    n *= sign(n.z + 1.0e-4) * -1.0;
    float diff = clamp(dot(n, normalize(vec3(-0.5, 0.6, -0.6))), 0.0, 1.0);
    float bands = 2.0 + floor(fparams.y * 6.0);
    float q = floor(diff * bands + 0.5) / bands;
    vec3 base = 0.5 + 0.5 * cos(TAU * (T * 0.03 + vec3(0.0, 0.33, 0.67)));
    vec3 col = base * (0.2 + 0.8 * q);
    if (fparams.z > 0.5) col = mix(col, vec3(1.0), step(1.2, fparams.z) * 0.8);
    gl_FragColor = vec4(col, 1.0);
}
