// LumaKey: keys the second input over the first wherever it is bright enough.
//f0:Threshold:
//f1:Softness:
//f2:Glow:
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

void main()
{
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    float l = luma(b);
    float th = fparams.x * 0.9;
    float soft = 0.01 + fparams.y * 0.4;
    float k = smoothstep(th, th + soft, l);
    // a coloured halo where the key cuts in
    float rim = k * (1.0 - k) * 4.0 * fparams.z;
    vec3 col = mix(a, b, k) + b * rim;
    gl_FragColor = vec4(col, 1.0);
}
