// HueTrails: moving shapes leave fading trails that shift through the colours.
//f0:Decay:
//f1:Hue Step:
//f2:Drift:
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

vec3 hueTurn(vec3 c, float a)
{
    vec3 k = vec3(0.57735);
    float ca = cos(a);
    return c * ca + cross(k, c) * sin(a) + k * dot(k, c) * (1.0 - ca);
}

void main()
{
    vec3 fresh = texture2D(tex, uv).rgb;
    if (iparams.x == 1) {
        gl_FragColor = vec4(fresh, 1.0);
        return;
    }
    vec2 drift = (vec2(fparams.z, 1.0 - fparams.z) - 0.5) * 0.006;
    vec3 old = texture2D(tex2, clamp(uv - drift, 0.0, 1.0)).rgb;
    old = clamp(hueTurn(old, fparams.y * 0.3), 0.0, 1.0) * (0.85 + fparams.x * 0.14);
    gl_FragColor = vec4(max(old, fresh), 1.0);
}
