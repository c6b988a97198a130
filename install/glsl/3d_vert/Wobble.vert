// Wobble: the surface swells and ripples along its normals.
//f0:Wobble:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
// ints as in the fragment shaders, so uniforms shared with them agree in precision
precision mediump int;
attribute vec4 vertex;
attribute vec2 textureCoord;
attribute vec4 normal;
uniform mat4 MVP;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec3 vNormal;
varying vec3 vPos;
varying vec2 vUV;

void main()
{
    float T = float(itime) + ftime;
    vec3 n = normalize(normal.xyz + vec3(0.0, 0.0, 1.0e-4));
    float w = sin(vertex.x * 5.0 + T * 4.0) * sin(vertex.y * 4.0 - T * 3.0) * sin(vertex.z * 6.0 + T * 2.0);
    vec3 pos = vertex.xyz + n * w * fparams.x * 0.25;
    vec4 p = MVP * vec4(pos, 1.0);
    vNormal = normalize((MVP * vec4(n, 0.0)).xyz + vec3(0.0, 0.0, 1.0e-4));
    vPos = p.xyz / p.w;
    vUV = textureCoord;
    gl_Position = p;
}
