// Drift: a slow documentary drift: the camera glides, zooms and breathes over the image.
//f0:Depth:
//f1:Speed:
//f2:Vignette:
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
    float T = float(itime) + ftime;
    float t = T * (0.1 + fparams.y * 0.6);
    float z = 1.15 + fparams.x * 0.8 * (0.5 + 0.5 * sin(t * 0.7));
    z *= 1.0 + 0.08 * sin(fparams.w * TAU);  // a breath with the node's beat
    vec2 pan = vec2(sin(t * 0.53), cos(t * 0.41)) * 0.5 * (1.0 - 1.0 / z);
    float a = 0.05 * sin(t * 0.3) * fparams.x;
    vec2 p = uv - 0.5;
    p = vec2(cos(a) * p.x - sin(a) * p.y, sin(a) * p.x + cos(a) * p.y);
    vec2 q = p / z + 0.5 + pan;
    vec3 col = texture2D(tex, clamp(q, 0.0, 1.0)).rgb;
    float vig = 1.0 - fparams.z * smoothstep(0.3, 0.85, length((uv - 0.5) * vec2(1.25, 1.0)));
    gl_FragColor = vec4(col * vig, 1.0);
}
