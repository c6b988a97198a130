// default_xy: fallback XY shader: the dot image in green with short trails.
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
    float e = texture2D(tex, uv).r;
    gl_FragColor = vec4(vec3(0.3, 1.0, 0.5) * e, max(e, 0.2));
}
