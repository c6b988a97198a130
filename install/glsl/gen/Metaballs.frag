// Metaballs: molten blobs that meet, merge and part, lit from above, with contour bands
// rippling out into the dark around them.
//f0:Size:
//f1:Bands:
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

float field(vec2 p, float t, float r)
{
    float f = 0.0;
    for (int i = 0; i < 6; i++) {
        float fi = float(i);
        vec2 c = vec2(0.55 * sin(t * (0.5 + fi * 0.13) + fi * 1.9), 0.36 * cos(t * (0.4 + fi * 0.11) + fi * 2.7));
        vec2 d = p - c;
        f += r * r / (dot(d, d) + 0.012);
    }
    return f;
}

void main()
{
    float T = float(itime) + ftime;
    float t = T * 0.9;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float r = 0.08 + fparams.x * 0.12;
    float f = field(p, t, r);
    // surface normal from the field's slope (two extra taps)
    float e = 0.004;
    float fx = field(p + vec2(e, 0.0), t, r) - f;
    float fy = field(p + vec2(0.0, e), t, r) - f;
    vec3 n = normalize(vec3(-fx, -fy, e * 6.0 * f));
    float light = clamp(dot(n, normalize(vec3(-0.4, 0.5, 0.8))), 0.0, 1.0);

    float inside = smoothstep(0.9, 1.1, f);
    vec3 hot = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.08 * min(f, 3.0) + vec3(0.0, 0.12, 0.3)));
    vec3 blob = hot * (0.25 + 0.75 * light) + vec3(1.0) * pow(light, 30.0) * 0.7;

    float bands = 2.0 + floor(fparams.y * 10.0);
    float ring = 0.5 + 0.5 * cos(f * bands * TAU - t * 3.0);
    vec3 cold = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.5 + vec3(0.0, 0.33, 0.67)));
    vec3 outside = cold * ring * ring * 0.35 * smoothstep(0.05, 0.9, f);
    float rim = exp(-abs(f - 1.0) * 14.0);
    vec3 col = mix(outside, blob, inside) + hot * rim * 0.5;
    gl_FragColor = vec4(col, 1.0);
}
