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
float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// Each echo is drawn a little smaller than the one before it, so the copies stand apart from
// the live picture even where the source changes slowly.
vec3 tap(sampler2D s, int t, vec3 live)
{
    vec2 p = (uv - 0.5) * (1.0 + 0.012 * float(t)) + 0.5;
    return (t <= 0 || t > iparams.w) ? live : texture2D(s, 1.0 - abs(mod(p, 2.0) - 1.0)).rgb;
}

void main()
{
    vec3 live = texture2D(tex, uv).rgb;
    vec3 e1 = tap(tex2, iparams.x, live);
    vec3 e2 = tap(tex3, iparams.y, live);
    float amt = fparams.x;
    // an echo shows where it is brighter than the live picture, blended rather than taken
    // whole, so that overlapping copies do not wash out towards white
    vec3 col = live;
    col = mix(col, e2, (0.3 + 0.4 * amt) * smoothstep(0.0, 0.2, luma(e2) - luma(col)));
    col = mix(col, e1, (0.4 + 0.4 * amt) * smoothstep(0.0, 0.2, luma(e1) - luma(col)));
    gl_FragColor = vec4(col, 1.0);
}
