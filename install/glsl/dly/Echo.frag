// Echo: the live picture with two fading echoes from the taps.
//f0:Echo:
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

const float TAU = 6.28318531;

// A tap that is 0 or reaches past the frames recorded so far shows the live picture.
vec3 tap(sampler2D s, int t, vec3 live)
{
    return (t <= 0 || t > iparams.w) ? live : texture2D(s, uv).rgb;
}

void main()
{
    vec3 live = texture2D(tex, uv).rgb;
    vec3 e1 = tap(tex2, iparams.x, live);
    vec3 e2 = tap(tex3, iparams.y, live);
    float amt = fparams.x;
    vec3 col = max(live, max(e1 * (0.4 + 0.5 * amt), e2 * (0.2 + 0.5 * amt)));
    gl_FragColor = vec4(col, 1.0);
}
