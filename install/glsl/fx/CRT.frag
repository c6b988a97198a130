// CRT: an old tube: curved glass, scanlines, a shadow mask and a soft glow.
//f0:Curvature:
//f1:Scanlines:
//f2:Glow:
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

void main()
{
    float T = float(itime) + ftime;
    vec2 c = uv - 0.5;
    float k = fparams.x * 0.35;
    vec2 q = c * (1.0 + k * dot(c, c) * 2.0) * (1.0 - k * 0.25) + 0.5;
    float inside = step(0.0, q.x) * step(q.x, 1.0) * step(0.0, q.y) * step(q.y, 1.0);
    vec2 px = 1.0 / tres;
    vec3 col = texture2D(tex, q).rgb;
    vec3 blur = (texture2D(tex, q + vec2(px.x * 2.0, 0.0)).rgb + texture2D(tex, q - vec2(px.x * 2.0, 0.0)).rgb
               + texture2D(tex, q + vec2(0.0, px.y * 2.0)).rgb + texture2D(tex, q - vec2(0.0, px.y * 2.0)).rgb) * 0.25;
    col = mix(col, max(col, blur), fparams.z);
    float line = 0.5 + 0.5 * sin(q.y * tres.y * 0.5 * TAU + T * 2.0);
    col *= 1.0 - fparams.y * 0.6 * (1.0 - line);
    // aperture grille: every third column favours one primary
    float m = mod(floor(uv.x * tres.x), 3.0);
    vec3 mask = m < 1.0 ? vec3(1.0, 0.75, 0.75) : (m < 2.0 ? vec3(0.75, 1.0, 0.75) : vec3(0.75, 0.75, 1.0));
    col *= mix(vec3(1.0), mask, fparams.y * 0.6);
    col *= 1.0 + fparams.z * 0.35;
    float vig = smoothstep(0.8, 0.2, length(c * vec2(0.9, 1.1)));
    col *= mix(1.0, vig, 0.3 + k);
    col *= 0.96 + 0.04 * sin(T * 50.0);
    gl_FragColor = vec4(col * inside, 1.0);
}
