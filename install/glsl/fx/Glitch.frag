// Glitch: digital breakup: blocks slip sideways and colour channels tear.
//f0:Amount:
//f1:Blocks:
//f2:Tear:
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

// Mirrored repeat, so that any coordinate lands on the picture.
vec2 mirrorUV(vec2 p)
{
    return 1.0 - abs(mod(p, 2.0) - 1.0);
}

float hash12(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

void main()
{
    float T = float(itime) + ftime;
    // a new pattern of damage several times a second
    float beat = floor(T * 12.0);
    float rows = 6.0 + floor(fparams.y * 40.0);
    vec2 block = floor(uv * vec2(rows * 0.5, rows));
    float h = hash12(block + beat);
    float line = hash12(vec2(floor(uv.y * rows), beat));
    float amount = fparams.x;
    float on = step(1.0 - amount * 0.6, h);
    vec2 q = uv;
    q.x += (line - 0.5) * 0.25 * amount * step(0.7, line);
    q.x += (h - 0.5) * 0.15 * on;
    float tear = fparams.z * 0.03 * (on + step(0.85, line));
    vec3 col;
    col.r = texture2D(tex, mirrorUV(q + vec2(tear, 0.0))).r;
    col.g = texture2D(tex, mirrorUV(q)).g;
    col.b = texture2D(tex, mirrorUV(q - vec2(tear, 0.0))).b;
    // occasional inverted or quantised blocks
    float flip = step(0.97 - amount * 0.1, hash12(block * 1.7 + beat));
    col = mix(col, 1.0 - col, flip * amount);
    col = mix(col, floor(col * 4.0) / 4.0, on * 0.5);
    gl_FragColor = vec4(col, 1.0);
}
