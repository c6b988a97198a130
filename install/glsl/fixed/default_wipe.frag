// default_wipe: fallback wipe: a plain left-to-right wipe from the first input to the second.
//f0:Position:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

void main()
{
    gl_FragColor = vec4(mix(texture2D(tex2, uv).rgb, texture2D(tex, uv).rgb, step(fparams.x, uv.x)), 1.0);
}
