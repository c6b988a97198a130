// default_fb: fallback feedback shader: the fresh picture over the fading loop.
//f0:Decay:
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

void main()
{
    vec3 fresh = texture2D(tex, uv).rgb;
    vec3 old = iparams.x == 1 ? vec3(0.0) : texture2D(tex2, uv).rgb * (0.8 + fparams.x * 0.19);
    gl_FragColor = vec4(max(fresh, old), 1.0);
}
