// Emboss: the picture pressed into metal, lit from a turning angle.
//f0:Depth:
//f1:Light:
//f2:Colour:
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
    float T = float(itime) + ftime;
    float a = fparams.y * TAU + T * 0.3;
    vec2 d = vec2(cos(a), sin(a)) * (1.0 + fparams.x * 3.0) / tres;
    vec3 src = texture2D(tex, uv).rgb;
    float h1 = luma(texture2D(tex, uv + d).rgb);
    float h0 = luma(texture2D(tex, uv - d).rgb);
    float relief = (h1 - h0) * (2.0 + fparams.x * 10.0);
    vec3 metal = vec3(0.5 + relief);
    vec3 col = mix(metal, src * (0.6 + relief * 1.5), fparams.z);
    gl_FragColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
