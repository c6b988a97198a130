// default_single_audio: fallback audio shader: the waveform as a plain line.
//f0:Gain:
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

void main()
{
    float w = (texture2D(tex, vec2(uv.x, 0.5)).r - 0.5) * (0.5 + fparams.x);
    float d = abs(uv.y - 0.5 - w);
    gl_FragColor = vec4(vec3(0.3, 1.0, 0.6) * smoothstep(0.008, 0.0, d), 1.0);
}
