// Bloom: bright parts of the picture bleed a soft glow.
//f0:Radius:
//f1:Intensity:
//f2:Threshold:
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

// Mirrored repeat, so that any coordinate lands on the picture.
vec2 mirrorUV(vec2 p)
{
    return 1.0 - abs(mod(p, 2.0) - 1.0);
}

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

void main()
{
    vec3 src = texture2D(tex, uv).rgb;
    float radius = (4.0 + fparams.x * 40.0) / tres.y;
    float thresh = fparams.z * 0.9;
    vec3 sum = vec3(0.0);
    float wsum = 0.0;
    // golden-angle spiral of taps, denser near the centre
    for (int i = 0; i < 24; i++) {
        float fi = float(i) + 0.5;
        float r = sqrt(fi / 24.0);
        float a = fi * 2.39996323;
        vec2 o = vec2(cos(a), sin(a)) * r * radius * vec2(tres.y / tres.x, 1.0);
        vec3 c = texture2D(tex, clamp(uv + o, 0.0, 1.0)).rgb;
        float w = 1.0 - r * 0.7;
        sum += max(c - thresh, 0.0) / max(1.0 - thresh, 0.1) * w;
        wsum += w;
    }
    vec3 glow = sum / wsum;
    vec3 col = src + glow * fparams.y * 2.5;
    // keep the highlights from clipping into flat white
    col = col / (1.0 + max(col - 1.0, 0.0));
    gl_FragColor = vec4(col, 1.0);
}
