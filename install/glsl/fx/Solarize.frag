// Solarize: the darkroom effect: tones above a threshold fold back, with coloured edges.
//f0:Threshold:
//f1:Colour:
//f2:Mix:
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

void main()
{
    float T = float(itime) + ftime;
    vec3 src = texture2D(tex, uv).rgb;
    float th = 0.2 + fparams.x * 0.6;
    vec3 sol = mix(src / th, (1.0 - src) / (1.0 - th), step(th, src));
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.y + T * 0.03 + vec3(0.0, 0.33, 0.67)));
    sol = mix(sol, sol * tint * 1.6, fparams.y);
    gl_FragColor = vec4(mix(src, clamp(sol, 0.0, 1.0), 0.3 + fparams.z * 0.7), 1.0);
}
