// Phosphor: the audio XY dots on a phosphor screen that glows and slowly fades.
//f0:Persistence:
//f1:Bloom:
//f2:Hue:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

// The dot image covers a centred square of the screen.
vec3 dots(vec2 q)
{
    if (q.x < 0.0 || q.x > 1.0 || q.y < 0.0 || q.y > 1.0) return vec3(0.0);
    return texture2D(tex, q).rgb;
}

void main()
{
    vec2 q = (uv - 0.5) * vec2(tres.x / tres.y, 1.0) + 0.5;
    vec2 px = vec2(1.5 / 256.0);
    vec3 c = dots(q);
    vec3 halo = dots(q + vec2(px.x, 0.0)) + dots(q - vec2(px.x, 0.0)) + dots(q + vec2(0.0, px.y)) + dots(q - vec2(0.0, px.y));
    float e = max(c.r, max(c.g, c.b)) + 0.25 * fparams.y * max(halo.r, max(halo.g, halo.b));
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.3 + vec3(0.0, 0.33, 0.67)));
    vec3 col = tint * e * 1.5 + vec3(1.0) * c * 0.5;
    // the new image is laid over the old one: low alpha leaves long trails
    float fade = 0.02 + (1.0 - fparams.x) * 0.4;
    gl_FragColor = vec4(col, clamp(max(e, fade), 0.0, 1.0));
}
