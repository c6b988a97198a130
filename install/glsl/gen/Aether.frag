// Aether: a slowly folding nebula of domain-warped noise, glowing where it is densest.
//f0:Warp:
//f1:Scale:
//f2:Hue:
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

float hash12(vec2 p)
{
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float noise(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    float a = hash12(i);
    float b = hash12(i + vec2(1.0, 0.0));
    float c = hash12(i + vec2(0.0, 1.0));
    float d = hash12(i + vec2(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float fbm(vec2 p)
{
    float v = 0.0;
    float a = 0.5;
    mat2 m = mat2(1.6, 1.2, -1.2, 1.6);
    for (int i = 0; i < 4; i++) {
        v += a * noise(p);
        p = m * p;
        a *= 0.5;
    }
    return v;
}

vec3 hue(float h)
{
    return clamp(abs(fract(h + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
}

void main()
{
    float T = float(itime) + ftime;
    float t = T * 0.35;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0) * (1.5 + fparams.y * 5.0);
    float warp = 0.5 + fparams.x * 4.0;

    // two levels of warping; the second reuses the first's noise, turned, to stay cheap
    vec2 q = vec2(fbm(p + vec2(0.0, t)), fbm(p + vec2(5.2, 1.3) - t * 0.7));
    vec2 r = vec2(q.y, 1.0 - q.x) + 0.25 * vec2(sin(q.x * 6.0 + t), cos(q.y * 6.0 - t * 0.8));
    float v = fbm(p + warp * q + r * 0.8 + vec2(1.7, 9.2));
    // violet gas, filaments of a second colour where the warp folds, hot white cores
    float dens = smoothstep(0.2, 0.85, v);
    vec3 gas = hue(fparams.z + 0.2 + (q.x - q.y) * 0.8);
    vec3 fil = hue(fparams.z + 0.6 + r.x * 0.3);
    vec3 col = gas * dens * dens * 1.1;
    col = mix(col, fil * dens * 1.2, smoothstep(0.4, 0.9, r.y) * 0.7);
    col += vec3(1.0, 0.95, 0.9) * pow(v, 6.0) * 4.0;
    gl_FragColor = vec4(col, 1.0);
}
