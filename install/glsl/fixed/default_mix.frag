// default_mix: fallback mixer: cross-fades from the first input to the second.
//f0:Mix:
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

void main()
{
    gl_FragColor = vec4(mix(texture2D(tex, uv).rgb, texture2D(tex2, uv).rgb, fparams.x), 1.0);
}
