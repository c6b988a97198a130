// Kaleidotrace: the XY dots mirrored four ways, their colour turning with time; trails linger.
//f0:Persistence:
//f1:Zoom:
//f2:Speed:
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
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    p = abs(p) / (0.5 + fparams.y);
    vec2 q = vec2(0.5) + p * vec2(1.0, -1.0);
    float inside = step(0.0, q.x) * step(q.x, 1.0) * step(0.0, q.y) * step(q.y, 1.0);
    // All four quadrants of the dot image fold onto one: an in-phase source draws the
    // rising diagonal, an out-of-phase one the falling diagonal, and both must show.
    vec2 c = clamp(q, 0.0, 1.0);
    float e = max(max(texture2D(tex, c).r, texture2D(tex, vec2(1.0) - c).r),
                  max(texture2D(tex, vec2(c.x, 1.0 - c.y)).r, texture2D(tex, vec2(1.0 - c.x, c.y)).r)) * inside;
    vec3 tint = 0.5 + 0.5 * cos(TAU * (T * (0.05 + fparams.z * 0.4) + length(p) + vec3(0.0, 0.33, 0.67)));
    float fade = 0.02 + (1.0 - fparams.x) * 0.4;
    gl_FragColor = vec4(tint * e * 1.6, clamp(max(e, fade), 0.0, 1.0));
}
