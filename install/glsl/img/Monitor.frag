// Monitor: the image on an old tube monitor: scan lines, a rolling bar and split colours.
//f0:Scan Lines:
//f1:Colour Split:
//f2:Curve:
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
    vec2 p = uv - 0.5;
    p *= 1.0 + fparams.z * 0.3 * dot(p, p);
    vec2 q = p + 0.5;
    if (q.x < 0.0 || q.x > 1.0 || q.y < 0.0 || q.y > 1.0) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    float split = fparams.y * 0.012;
    vec3 col = vec3(texture2D(tex, q + vec2(split, 0.0)).r, texture2D(tex, q).g,
                    texture2D(tex, q - vec2(split, 0.0)).b);
    float lines = 0.5 + 0.5 * sin(q.y * tres.y * 1.5);
    col *= 1.0 - fparams.x * 0.6 * lines;
    float bar = smoothstep(0.15, 0.0, abs(fract(q.y - fparams.w - T * 0.07) - 0.5) - 0.3);
    col *= 0.85 + 0.25 * bar;
    col += 0.03 * sin(T * 40.0 + q.y * 300.0);
    gl_FragColor = vec4(col, 1.0);
}