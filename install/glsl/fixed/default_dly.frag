// default_dly: fallback delay shader: the live picture with the first tap's echo.
//f0:Echo:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform ivec4 iparams;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

void main()
{
    vec3 live = texture2D(tex, uv).rgb;
    vec3 echo = (iparams.x <= 0 || iparams.x > iparams.w) ? live : texture2D(tex2, uv).rgb;
    gl_FragColor = vec4(max(live, echo * fparams.x), 1.0);
}
