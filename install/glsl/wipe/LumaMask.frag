// LumaMask: the third input's light decides where the first or the second input shows.
//f0:Threshold:
//f1:Softness:
//f2:Invert:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

void main()
{
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    float l = dot(texture2D(tex3, uv).rgb, vec3(0.299, 0.587, 0.114));
    l = mix(l, 1.0 - l, step(0.5, fparams.z));
    float soft = 0.01 + fparams.y * 0.4;
    float k = smoothstep(fparams.x - soft, fparams.x + soft, l);
    gl_FragColor = vec4(mix(a, b, k), 1.0);
}
