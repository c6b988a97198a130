// Iris: a circle opens on the second input, ringed by the third.
//f0:Position:
//f1:Softness:
//f2:Ring:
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
    vec3 c = texture2D(tex3, uv).rgb;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float r = length(p) / 0.8;
    float soft = 0.005 + fparams.y * 0.2;
    float pos = fparams.x * (1.0 + 2.0 * soft);
    float k = smoothstep(pos + soft, pos - soft, r);
    float w = fparams.z * 0.15;
    float ring = smoothstep(w + 0.005, w, abs(r - pos - w));
    vec3 col = mix(mix(a, b, k), c, ring * step(0.001, w));
    gl_FragColor = vec4(col, 1.0);
}
