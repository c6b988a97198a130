// Waves: the picture rides on rolling sine waves.
//f0:Amplitude:
//f1:Frequency:
//f2:Direction:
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
    float a = fparams.z * TAU * 0.5;
    vec2 dir = vec2(cos(a), sin(a));
    vec2 side = vec2(-dir.y, dir.x);
    float f = 2.0 + fparams.y * 30.0;
    float along = dot(uv - 0.5, dir);
    float amp = fparams.x * 0.08;
    float w = sin(along * f + T * 4.0) + 0.5 * sin(along * f * 2.3 - T * 3.0);
    vec2 q = uv + side * w * amp;
    gl_FragColor = vec4(texture2D(tex, mirrorUV(q)).rgb, 1.0);
}
