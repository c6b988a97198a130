// Textured: the first input wrapped onto the object by its texture coordinates, lit softly.
//f1:Light:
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
    vec3 n = normalize(vNormal);
    n *= sign(n.z + 1.0e-4) * -1.0;
    float diff = clamp(dot(n, normalize(vec3(-0.4, 0.5, -0.7))), 0.0, 1.0);
    vec3 c = texture2D(tex, vUV).rgb;
    vec3 col = c * mix(1.0, 0.3 + 0.9 * diff, fparams.y);
    if (fparams.z > 1.2) col = col * 0.5 + 0.5;
    gl_FragColor = vec4(col, 1.0);
}
