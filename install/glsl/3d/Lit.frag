// Lit: smooth shading with a key light, a coloured rim and a highlight.
// Object fragment shaders name parameter 1; fparams.z is 1.5 for the edges drawn over solid faces.
//f1:Hue:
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
    vec3 l = normalize(vec3(-0.5, 0.6, -0.6));
    float diff = clamp(dot(n, l), 0.0, 1.0);
    float rim = pow(1.0 - abs(n.z), 3.0);
    vec3 base = 0.5 + 0.5 * cos(TAU * (fparams.y + vec3(0.0, 0.33, 0.67)));
    vec3 rimc = 0.5 + 0.5 * cos(TAU * (fparams.y + 0.5 + T * 0.05 + vec3(0.0, 0.33, 0.67)));
    float spec = pow(clamp(dot(reflect(-l, n), vec3(0.0, 0.0, -1.0)), 0.0, 1.0), 24.0);
    vec3 col = base * (0.15 + 0.85 * diff) + rimc * rim * 0.8 + vec3(spec) * 0.6;
    if (fparams.z > 1.2) col = mix(col, vec3(1.0), 0.7);
    gl_FragColor = vec4(col, 1.0);
}
