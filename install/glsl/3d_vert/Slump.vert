// Slump: the object sags and drips downward, lower parts first, then gathers itself again.
//f0:Slump:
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
    float amount = fparams.x * (0.5 - 0.5 * cos(T * 0.8));
    vec3 v = vertex.xyz;
    float low = clamp(0.5 - 0.5 * v.y, 0.0, 1.0);
    float drip = sin(v.x * 7.0 + v.z * 5.0) * 0.5 + 0.5;
    v.y -= amount * low * low * (0.6 + 0.8 * drip);
    v.xz *= 1.0 + amount * low * 0.5;
    vec3 n = normalize(normal.xyz + vec3(0.0, amount * low, 1.0e-4));
    vec4 p = MVP * vec4(v, 1.0);
    vNormal = normalize((MVP * vec4(n, 0.0)).xyz + vec3(0.0, 0.0, 1.0e-4));
    vPos = p.xyz / p.w;
    vUV = textureCoord;
    gl_Position = p;
}
