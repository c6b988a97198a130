// default_video: fallback video shader: the UYVY field converted to colour.
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform ivec4 iparams;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

void main()
{
    float px = uv.x * 736.0;
    vec4 t = texture2D(tex, vec2((floor(px * 0.5) + 0.5) / 368.0, 1.0 - uv.y));
    float Y = 1.164 * ((mod(floor(px), 2.0) < 1.0 ? t.g : t.a) - 0.0627);
    float U = t.r - 0.5;
    float V = t.b - 0.5;
    gl_FragColor = vec4(clamp(vec3(Y + 1.596 * V, Y - 0.392 * U - 0.813 * V, Y + 2.017 * U), 0.0, 1.0), 1.0);
}
