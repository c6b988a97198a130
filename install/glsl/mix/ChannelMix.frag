// ChannelMix: trades colour channels between the inputs: red from one, green from the other, turning.
//f0:Rotate:
//f1:Balance:
//f2:Colour:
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
    // a slowly turning weight per channel decides how much of each input it takes
    float ph = fparams.x * TAU + T * 0.3;
    vec3 w = 0.5 + 0.5 * cos(ph + vec3(0.0, 2.094, 4.189));
    w = clamp(w + (fparams.y - 0.5) * 1.5, 0.0, 1.0);
    vec3 col = mix(a, b, w);
    float l = luma(col);
    col = mix(vec3(l), col, fparams.z * 2.0);
    gl_FragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
