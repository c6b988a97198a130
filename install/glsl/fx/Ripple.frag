// Ripple: rings of waves run out from the centre through the picture like a pond.
//f0:Amplitude:
//f1:Wavelength:
//f2:Centre:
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
    vec2 aspect = vec2(tres.x / tres.y, 1.0);
    vec2 centre = vec2(0.5) + (fparams.z - 0.5) * 0.6 * vec2(sin(T * 0.7), cos(T * 0.5));
    vec2 d = (uv - centre) * aspect;
    float r = length(d) + 1.0e-4;
    float k = 20.0 + (1.0 - fparams.y) * 80.0;
    float wave = sin(r * k - T * 8.0);
    float amp = fparams.x * 0.03 * exp(-r * 1.5);
    vec2 q = uv + d / r * wave * amp / aspect;
    vec3 col = texture2D(tex, mirrorUV(q)).rgb;
    // the crests catch a little light
    col *= 1.0 + wave * fparams.x * 0.25 * exp(-r * 1.5);
    gl_FragColor = vec4(col, 1.0);
}
