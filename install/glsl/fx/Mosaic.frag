// Mosaic: the picture as tiles: square blocks turning into roundness dots with gaps between.
//f0:Size:
//f1:Roundness:
//f2:Gap:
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
    float size = 4.0 + floor(fparams.x * 44.0);
    vec2 px = uv * tres;
    vec2 cell = floor(px / size);
    vec2 f = px / size - cell - 0.5;
    vec3 c = texture2D(tex, (cell + 0.5) * size / tres).rgb;
    // a rounded square: roundness blends from square to circle
    float roundness = fparams.y;
    vec2 a = abs(f);
    float sq = max(a.x, a.y);
    float ci = length(f);
    float d = mix(sq, ci, roundness);
    float gap = 0.5 - fparams.z * 0.2;
    float edge = 1.5 / size;
    float tile = smoothstep(gap, gap - edge, d);
    // a little bevel light on each tile
    float light = 1.0 + 0.25 * (f.y - f.x) * (1.0 - roundness);
    gl_FragColor = vec4(c * tile * light, 1.0);
}
