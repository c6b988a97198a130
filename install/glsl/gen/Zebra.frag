// Zebra: op-art stripes bent by slowly turning waves.
//f0:Frequency:
//f1:Warp:
//f2:Colour:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float warp = fparams.y * 1.5;
    float w = sin(p.x * 3.0 + T) * 0.5 + sin(p.y * 4.0 - T * 0.8) * 0.5 + sin(length(p) * 6.0 - T * 1.3);
    float f = 10.0 + fparams.x * 60.0;
    float v = p.y + warp * 0.15 * w + 0.1 * sin(p.x * 2.0 + T * 0.5);
    float s = sin(v * f);
    float stripe = smoothstep(-0.15, 0.15, s);
    vec3 a = vec3(0.02);
    vec3 b = vec3(0.95);
    vec3 ca = 0.5 + 0.5 * cos(TAU * (w * 0.15 + T * 0.04 + vec3(0.0, 0.33, 0.67)));
    vec3 cb = 0.5 + 0.5 * cos(TAU * (w * 0.15 + T * 0.04 + 0.5 + vec3(0.0, 0.33, 0.67)));
    vec3 col = mix(mix(a, ca * 0.3, fparams.z), mix(b, cb, fparams.z), stripe);
    gl_FragColor = vec4(col, 1.0);
}
