// Pulse: the picture zooms and flushes with the loudness of the sound.
//f0:Zoom:
//f1:Flush:
//f2:Hue:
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

float wave(float x)
{
    return (texture2D(tex2, vec2(x, 0.5)).r - 0.5) * 2.0;
}

vec2 mirrorUV(vec2 p)
{
    return 1.0 - abs(mod(p, 2.0) - 1.0);
}

void main()
{
    float level = 0.0;
    for (int i = 0; i < 16; i++) {
        level += abs(wave((float(i) + 0.5) / 16.0));
    }
    level = clamp(level / 16.0 * 2.0, 0.0, 1.0);
    float z = 1.0 + level * fparams.x * 0.6;
    vec2 q = (uv - 0.5) / z + 0.5;
    vec3 col = texture2D(tex, mirrorUV(q)).rgb;
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + vec3(0.0, 0.33, 0.67)));
    col = mix(col, col * tint * 2.0, level * fparams.y);
    gl_FragColor = vec4(col, 1.0);
}
