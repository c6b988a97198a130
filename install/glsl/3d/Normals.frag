// Normals: rainbow colours painted by the direction each face looks.
//f1:Shift:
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
    vec3 col = 0.5 + 0.5 * cos(TAU * (fparams.y + T * 0.05 + n * 0.5 + vec3(0.0, 0.33, 0.67)));
    col *= 0.5 + 0.5 * abs(n.z);
    if (fparams.z > 1.2) col = vec3(1.0) - col * 0.5;
    gl_FragColor = vec4(col, 1.0);
}
