// Melt: the loop drips downwards in waves while its colours cycle; the fresh picture stays
// on top where it is bright.
//f0:Drip:
//f1:Wave:
//f2:Decay:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform ivec4 iparams;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

void main()
{
    float T = float(itime) + ftime;
    vec3 fresh = texture2D(tex, uv).rgb;
    if (iparams.x == 1) {
        gl_FragColor = vec4(fresh, 1.0);
        return;
    }
    float wave = sin(uv.x * TAU * (1.0 + fparams.y * 6.0) + T) * 0.5 + 0.5;
    vec2 q = uv + vec2(0.0, (0.001 + fparams.x * 0.01) * (0.5 + wave));
    vec3 old = texture2D(tex2, clamp(q, 0.0, 1.0)).rgb;
    old = old.gbr * 0.1 + old * 0.9;
    old *= 0.82 + fparams.z * 0.17;
    gl_FragColor = vec4(mix(old, fresh, smoothstep(0.2, 0.5, luma(fresh))), 1.0);
}
