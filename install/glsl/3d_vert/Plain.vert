// Plain: the object as it is, breathing gently in size.
// Object vertex shaders hand the fragment shaders the normal turned with the object
// (vNormal), the position in clip space (vPos) and the texture coordinate (vUV).
//f0:Breathe:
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
    float s = 1.0 + fparams.x * 0.15 * sin(T * 3.0);
    vec4 p = MVP * vec4(vertex.xyz * s, 1.0);
    vNormal = normalize((MVP * vec4(normal.xyz, 0.0)).xyz + vec3(0.0, 0.0, 1.0e-4));
    vPos = p.xyz / p.w;
    vUV = textureCoord;
    gl_Position = p;
}
