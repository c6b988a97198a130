// Slices: horizontal bands cut between the live picture and the two taps, the bands
// rolling slowly down the screen.
//f0:Bands:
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

vec3 tap(sampler2D s, int t, vec3 live)
{
    return (t <= 0 || t > iparams.w) ? live : texture2D(s, uv).rgb;
}

void main()
{
    float T = float(itime) + ftime;
    vec3 live = texture2D(tex, uv).rgb;
    vec3 a = tap(tex2, iparams.x, live);
    vec3 b = tap(tex3, iparams.y, live);
    float bands = 3.0 + floor(fparams.x * 21.0);
    float band = mod(floor(uv.y * bands + T * 0.5), 3.0);
    vec3 col = band < 1.0 ? live : (band < 2.0 ? a : b);
    // a thin dark seam between bands
    float seam = smoothstep(0.0, 0.04, fract(uv.y * bands + T * 0.5));
    gl_FragColor = vec4(col * (0.6 + 0.4 * seam), 1.0);
}
