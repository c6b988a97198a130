// Starfield: flying through layers of stars that stretch into streaks with speed.
//f0:Density:
//f1:Speed:
//f2:Tint:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

vec3 hash32(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    q += dot(q, q.yxz + 33.33);
    return fract((q.xxy + q.yzz) * q.zyx);
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float speed = 0.1 + fparams.y * 1.2;
    float grid = 6.0 + fparams.x * 18.0;
    vec3 col = vec3(0.0);
    // six layers at staggered depths; each layer comes closer and is replaced when it passes
    for (int i = 0; i < 6; i++) {
        float fi = float(i);
        float z = fract(fi / 6.0 - T * speed * 0.25);
        float fade = smoothstep(1.0, 0.7, z) * smoothstep(0.0, 0.15, z);
        vec2 q = p / max(z, 0.02) * 0.25 * grid + vec2(fi * 13.1, fi * 7.7);
        vec2 id = floor(q);
        vec3 h = hash32(id + fi * 31.0);
        vec2 star = id + 0.2 + 0.6 * h.xy;
        vec2 d = q - star;
        // streak along the direction of flight, longer when fast and close
        vec2 dir = normalize(star - vec2(fi * 13.1, fi * 7.7) + 1.0e-3);
        float along = dot(d, dir);
        float across = dot(d, vec2(-dir.y, dir.x));
        float len = 0.02 + speed * 0.35 * (1.0 - z);
        along = along > 0.0 ? along : along / (1.0 + len * 40.0);
        float size = 0.03 + 0.05 * h.z;
        float glow = size * size / (along * along + across * across + size * size * 0.2);
        vec3 tint = 0.65 + 0.35 * cos(TAU * (fparams.z + h.z * 0.4 + vec3(0.0, 0.33, 0.67)));
        col += tint * glow * fade * step(0.35, h.z) * 0.35;
    }
    col += vec3(0.03, 0.04, 0.1) * exp(-length(p) * 3.0);
    gl_FragColor = vec4(col, 1.0);
}
