// Shapes: a wipe from the first input to the second through a growing shape.
//f0:Position:
//f1:Shape:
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

void main()
{
    float T = float(itime) + ftime;
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float s = floor(fparams.y * 4.99);
    float d;
    if (s < 1.0) {
        d = uv.x;
    } else if (s < 2.0) {
        d = length(p) * 1.25;
    } else if (s < 3.0) {
        d = (abs(p.x) + abs(p.y)) * 0.9;
    } else if (s < 4.0) {
        // five-pointed star, turning
        float a5 = atan(p.y, p.x) + T * 0.5;
        d = length(p) * (1.0 + 0.35 * cos(a5 * 5.0)) * 1.1;
    } else {
        // venetian blinds
        d = fract(uv.y * 8.0);
    }
    float soft = 0.005 + fparams.z * 0.2;
    float pos = fparams.x * (1.0 + soft * 2.0) - soft;
    float k = smoothstep(pos + soft, pos - soft, d);
    gl_FragColor = vec4(mix(a, b, k), 1.0);
}
