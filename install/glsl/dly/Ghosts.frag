// Ghosts: the live picture with the two taps as tinted, drifting ghosts; the ghosts fade in
// as the ring fills.
//f0:Ghost:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform ivec4 iparams;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

void main()
{
    vec3 live = texture2D(tex, uv).rgb;
    float fill = float(iparams.w) / 20.0;
    float w1 = (iparams.x > 0 && iparams.x <= iparams.w) ? 1.0 : 0.0;
    float w2 = (iparams.y > 0 && iparams.y <= iparams.w) ? 1.0 : 0.0;
    // each ghost is shifted a little, in proportion to how far back it lies
    vec2 d1 = vec2(float(iparams.x), -float(iparams.x)) * 0.0015;
    vec2 d2 = vec2(-float(iparams.y), float(iparams.y)) * 0.0015;
    float g1 = luma(texture2D(tex2, clamp(uv + d1, 0.0, 1.0)).rgb) * w1;
    float g2 = luma(texture2D(tex3, clamp(uv + d2, 0.0, 1.0)).rgb) * w2;
    float amt = (0.3 + 0.7 * fparams.x) * fill;
    vec3 col = live + amt * (g1 * vec3(0.1, 0.6, 1.0) + g2 * vec3(1.0, 0.3, 0.7));
    gl_FragColor = vec4(min(col, 1.0), 1.0);
}
