// Tunnel: the image wrapped round the inside of a tunnel that the camera flies through.
//f0:Speed:
//f1:Twist:
//f2:Fog:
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
    vec2 aspect = vec2(tres.x / tres.y, 1.0);
    vec2 p = (uv - 0.5) * aspect;
    p += 0.08 * vec2(sin(T * 0.4), cos(T * 0.31));
    float r = max(length(p), 1e-3);
    float a = atan(p.y, p.x) / TAU + 0.5;
    float depth = 0.3 / r;
    float v = depth + fparams.w * (1.0 + floor(fparams.x * 4.0));
    float u = a + depth * (fparams.y - 0.5) * 0.5;
    vec2 q = 1.0 - abs(mod(vec2(u * 2.0, v), 2.0) - 1.0);
    vec3 col = texture2D(tex, q).rgb;
    float fog = clamp(r * (1.0 + (1.0 - fparams.z) * 4.0), 0.0, 1.0);
    gl_FragColor = vec4(col * fog, 1.0);
}