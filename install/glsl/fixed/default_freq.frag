// default_freq: fallback spectrum shader: ten plain bars.
//f0:Gain:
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
    vec4 t = texture2D(tex, vec2((floor(uv.x * 10.0) + 0.5) / 10.0, 0.5 / 6.0));
    float v = (t.r + t.g * 256.0) * 255.0 / 65535.0 * (0.5 + fparams.x);
    gl_FragColor = vec4(vec3(0.2, 0.7, 1.0) * step(uv.y, v), 1.0);
}
