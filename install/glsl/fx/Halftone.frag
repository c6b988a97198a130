// Halftone: a printed look: the picture rebuilt from rotated ink dots.
//f0:Dot Size:
//f1:Angle:
//f2:Ink:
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

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// Coverage of one screen of dots at angle a for ink density v.
float screen(vec2 p, float a, float cell, out vec2 centre)
{
    mat2 r = mat2(cos(a), sin(a), -sin(a), cos(a));
    vec2 q = r * p / cell;
    vec2 c = floor(q) + 0.5;
    centre = (c * cell) * r;
    return length(q - c);
}

void main()
{
    vec2 px = uv * tres;
    float cell = 4.0 + fparams.x * 20.0;
    float a = fparams.y * 1.5708;
    vec3 col;
    if (fparams.z < 0.5) {
        // one black ink on paper
        vec2 c;
        float d = screen(px, a, cell, c);
        float v = 1.0 - luma(texture2D(tex, c / tres).rgb);
        float r = sqrt(v) * 0.7;
        float ink = smoothstep(r + 0.08, r - 0.08, d);
        col = mix(vec3(0.96, 0.94, 0.88), vec3(0.08, 0.07, 0.1), ink);
    } else {
        // cyan, magenta and yellow screens at their own angles
        vec2 c1;
        vec2 c2;
        vec2 c3;
        float d1 = screen(px, a + 0.26, cell, c1);
        float d2 = screen(px, a + 1.31, cell, c2);
        float d3 = screen(px, a, cell, c3);
        float cy = 1.0 - texture2D(tex, c1 / tres).r;
        float mg = 1.0 - texture2D(tex, c2 / tres).g;
        float yl = 1.0 - texture2D(tex, c3 / tres).b;
        float ic = smoothstep(sqrt(cy) * 0.7 + 0.08, sqrt(cy) * 0.7 - 0.08, d1);
        float im = smoothstep(sqrt(mg) * 0.7 + 0.08, sqrt(mg) * 0.7 - 0.08, d2);
        float iy = smoothstep(sqrt(yl) * 0.7 + 0.08, sqrt(yl) * 0.7 - 0.08, d3);
        col = vec3(1.0 - ic, 1.0 - im, 1.0 - iy) * vec3(0.97, 0.95, 0.9);
    }
    gl_FragColor = vec4(col, 1.0);
}
