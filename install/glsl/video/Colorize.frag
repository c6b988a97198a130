// Colorize: the video input's light mapped through a turning colour gradient.
//f0:Hue:
//f1:Contrast:
//f2:Mix:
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
    float T = float(itime) + ftime;
    float l = videoLuma(uv);
    l = clamp((l - 0.5) * (0.5 + fparams.y * 2.5) + 0.5, 0.0, 1.0);
    vec3 grad = 0.5 + 0.5 * cos(TAU * (l * 0.8 + fparams.x + T * 0.02 + vec3(0.0, 0.33, 0.67)));
    gl_FragColor = vec4(mix(vec3(l), grad * (0.2 + l), 0.3 + fparams.z * 0.7), 1.0);
}
