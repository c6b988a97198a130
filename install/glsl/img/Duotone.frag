// Duotone: the image printed in two inks whose hues wander, with a posterised edge.
//f0:Hue:
//f1:Contrast:
//f2:Steps:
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


vec3 hue(float h)
{
    return clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
}

void main()
{
    float T = float(itime) + ftime;
    vec3 c = texture2D(tex, uv).rgb;
    float l = dot(c, vec3(0.299, 0.587, 0.114));
    l = clamp((l - 0.5) * (0.5 + fparams.y * 3.0) + 0.5, 0.0, 1.0);
    float steps = 2.0 + floor((1.0 - fparams.z) * 14.0);
    l = floor(l * steps + 0.5) / steps;
    float h = fparams.x + fparams.w + 0.03 * sin(T * 0.7);
    vec3 dark = hue(h) * 0.25;
    vec3 light = mix(hue(h + 0.45), vec3(1.0), 0.35);
    gl_FragColor = vec4(mix(dark, light, l), 1.0);
}