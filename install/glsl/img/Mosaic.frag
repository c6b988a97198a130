// Mosaic: the image laid in round tiles that breathe in size.
//f0:Tile Size:
//f1:Roundness:
//f2:Grout:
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
    float cells = 8.0 + (1.0 - fparams.x) * 72.0;
    cells *= 1.0 + 0.25 * sin(fparams.w * TAU);
    vec2 g = uv * aspect * cells;
    vec2 id = floor(g);
    vec2 f = fract(g) - 0.5;
    vec2 centre = (id + 0.5) / cells / aspect;
    vec3 col = texture2D(tex, clamp(centre, 0.0, 1.0)).rgb;
    float square = max(abs(f.x), abs(f.y));
    float d = mix(square, length(f), fparams.y);
    float edge = 0.5 - fparams.z * 0.25 + 0.02 * sin(T + id.x * 0.3 + id.y * 0.2);
    float inside = smoothstep(edge, edge - 0.06, d);
    gl_FragColor = vec4(col * inside + vec3(0.04, 0.03, 0.05) * (1.0 - inside), 1.0);
}