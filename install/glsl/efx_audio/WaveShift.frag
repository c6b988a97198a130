// WaveShift: the picture's rows slide with the audio waveform.
//f0:Amount:
//f1:Direction:
//f2:Colour:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

vec2 mirrorUV(vec2 p)
{
    return 1.0 - abs(mod(p, 2.0) - 1.0);
}

float wave(float x)
{
    return (texture2D(tex2, vec2(clamp(x, 0.0, 1.0), 0.5)).r - 0.5) * 2.0;
}

void main()
{
    float amt = fparams.x * 0.15;
    vec2 q = uv;
    if (fparams.y < 0.5) {
        q.x += wave(uv.y) * amt;
    } else {
        q.y += wave(uv.x) * amt;
    }
    vec2 d = (q - uv) * fparams.z;
    vec3 col;
    col.r = texture2D(tex, mirrorUV(q + d)).r;
    col.g = texture2D(tex, mirrorUV(q)).g;
    col.b = texture2D(tex, mirrorUV(q - d)).b;
    gl_FragColor = vec4(col, 1.0);
}
