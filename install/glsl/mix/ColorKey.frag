// ColorKey: keys out one colour of the first input and shows the second through it.
//f0:Key Hue:
//f1:Range:
//f2:Softness:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

vec3 rgb2hsv(vec3 c)
{
    vec4 k = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, k.wz), vec4(c.gb, k.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-7;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

void main()
{
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    vec3 hsv = rgb2hsv(a);
    float dh = abs(fract(hsv.x - fparams.x + 0.5) - 0.5);
    float range = 0.02 + fparams.y * 0.3;
    float soft = 0.005 + fparams.z * 0.15;
    // grey and dark pixels carry no reliable hue and are never keyed
    float key = smoothstep(range + soft, range, dh) * smoothstep(0.1, 0.3, hsv.y) * smoothstep(0.05, 0.2, hsv.z);
    gl_FragColor = vec4(mix(a, b, key), 1.0);
}
