// Lines: the video input as bright scan lines whose thickness follows the picture.
//f0:Lines:
//f1:Hue:
//f2:Glow:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform ivec4 iparams;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

float videoLuma(vec2 p)
{
    float px = clamp(p.x, 0.0, 1.0) * 736.0;
    float texel = floor(px * 0.5);
    vec4 t = texture2D(tex, vec2((texel + 0.5) / 368.0, 1.0 - p.y));
    float y = mod(floor(px), 2.0) < 1.0 ? t.g : t.a;
    return clamp(1.164 * (y - 0.0627), 0.0, 1.0);
}

void main()
{
    float n = 30.0 + floor(fparams.x * 120.0);
    float row = floor(uv.y * n);
    float f = fract(uv.y * n) - 0.5;
    float l = videoLuma(vec2(uv.x, (row + 0.5) / n));
    float w = 0.05 + l * 0.45;
    float line = smoothstep(w, w - 0.1, abs(f));
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.y + l * 0.3 + vec3(0.0, 0.33, 0.67)));
    vec3 col = tint * line * (0.4 + 0.8 * l) + tint * fparams.z * 0.3 * l;
    gl_FragColor = vec4(col, 1.0);
}
