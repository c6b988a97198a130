// Shatter: every face flies out along its normal and back, in a slow pulse; faceted objects
// burst into pieces, smooth ones swell.
//f0:Burst:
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
    // Faces further out along the direction (1, 1, 1) leave a little later.
    float phase = T * 1.2 - dot(vertex.xyz, vec3(0.6, 0.5, 0.4));
    float out_ = fparams.x * 0.6 * (0.5 - 0.5 * cos(phase));
    vec4 p = MVP * vec4(vertex.xyz + n * out_, 1.0);
    vNormal = normalize((MVP * vec4(n, 0.0)).xyz + vec3(0.0, 0.0, 1.0e-4));
    vPos = p.xyz / p.w;
    vUV = textureCoord;
    gl_Position = p;
}
