// Thermal: false colour: light read as heat through a thermal-camera palette.
//f0:Palette:
//f1:Contrast:
//f2:Source:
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

// Black, indigo, purple, red, orange, yellow, white.
vec3 heat(float x)
{
    x = clamp(x, 0.0, 1.0);
    vec3 c = vec3(0.0);
    c = mix(vec3(0.0, 0.0, 0.05), vec3(0.2, 0.0, 0.5), smoothstep(0.0, 0.2, x));
    c = mix(c, vec3(0.7, 0.0, 0.6), smoothstep(0.15, 0.35, x));
    c = mix(c, vec3(1.0, 0.1, 0.1), smoothstep(0.3, 0.5, x));
    c = mix(c, vec3(1.0, 0.55, 0.0), smoothstep(0.45, 0.65, x));
    c = mix(c, vec3(1.0, 0.95, 0.2), smoothstep(0.6, 0.8, x));
    c = mix(c, vec3(1.0), smoothstep(0.8, 1.0, x));
    return c;
}

void main()
{
    float T = float(itime) + ftime;
    vec3 src = texture2D(tex, uv).rgb;
    float l = luma(src);
    l = (l - 0.5) * (0.5 + fparams.y * 2.5) + 0.5;
    // the palette slides, so a still picture still shimmers
    float shift = (fparams.x - 0.5) + 0.05 * sin(T * 2.0 + uv.y * 6.0);
    vec3 col = heat(l + shift);
    col = mix(col, src, fparams.z * 0.8);
    gl_FragColor = vec4(col, 1.0);
}
