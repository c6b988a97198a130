// Twist: the object is wrung about its upright axis, back and forth.
//f0:Twist:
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

vec3 twist(vec3 v, float a)
{
    float c = cos(a);
    float s = sin(a);
    return vec3(c * v.x - s * v.z, v.y, s * v.x + c * v.z);
}

void main()
{
    float T = float(itime) + ftime;
    float k = fparams.x * 3.0 * sin(T * 1.5);
    vec3 pos = twist(vertex.xyz, vertex.y * k);
    vec3 n = twist(normal.xyz, vertex.y * k);
    vec4 p = MVP * vec4(pos, 1.0);
    vNormal = normalize((MVP * vec4(n, 0.0)).xyz + vec3(0.0, 0.0, 1.0e-4));
    vPos = p.xyz / p.w;
    vUV = textureCoord;
    gl_Position = p;
}
