// Output shader template.
//
// The output node composes its fragment shader from this file: the code of the macros in
// the three macro slots is inserted at three marked lines below, in slot order. Coordinate
// macros change "st" before the picture is read, colour macros change "rgb" after it is
// read, and hue/saturation/value macros change "hsv". A macro reads its knob as
// fparams[slot] (0..1); every bundled macro except "Level" (neutral at 0.5) leaves the
// picture unchanged at 0.
//
// Uniforms: fparams.xyz are the three macro values, fparams.w the preset-fade factor
// (1 = full picture, 0 = black), iparams.x is 1 while the output is inverted.
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif

uniform sampler2D tex;
uniform vec2 tres;
uniform vec4 fparams;
uniform ivec4 iparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;
varying vec4 vIdx;

const float PI = 3.14159265;
const float TAU = 6.28318531;

vec3 rgb2hsv(vec3 c)
{
    vec4 k = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, k.wz), vec4(c.gb, k.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-7;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

vec2 rot2(vec2 p, float a)
{
    float c = cos(a);
    float s = sin(a);
    return vec2(c * p.x - s * p.y, s * p.x + c * p.y);
}

// Mirrored repeat, so that any coordinate lands on the picture.
vec2 mirrorUV(vec2 p)
{
    return 1.0 - abs(mod(p, 2.0) - 1.0);
}

vec3 sampleRGB(vec2 p)
{
    return texture2D(tex, mirrorUV(p)).rgb;
}

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

void main()
{
    // Texture coordinate through the corner mapping. The unmapped quad carries plain
    // coordinates (w = 1); a mapped quad carries top-down projective ones (w = 0).
    vec2 st = uv;
    if (abs(vIdx.z) > 0.00001) {
        st = vIdx.xy / vIdx.z;
        if (vIdx.w < 0.5) st.y = 1.0 - st.y;
    }
    float t = float(itime) + ftime;
    vec2 aspect = vec2(tres.x / tres.y, 1.0);

    // coordinate macros
[PRERGB]
    vec3 rgb = sampleRGB(st);

    // colour macros
[POSTRGB]
    vec3 hsv = rgb2hsv(clamp(rgb, 0.0, 1.0));

    // hue, saturation and value macros
[HSV]
    rgb = clamp(hsv2rgb(hsv), 0.0, 1.0);

    if (iparams.x == 1) rgb = 1.0 - rgb;
    rgb *= clamp(fparams.w, 0.0, 1.0);
    gl_FragColor = vec4(rgb, 1.0);
}
