// Edges: neon outlines traced along the edges of the picture.
//f0:Strength:
//f1:Hue:
//f2:Source:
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

void main()
{
    float T = float(itime) + ftime;
    vec2 px = 1.5 / tres;
    float tl = luma(texture2D(tex, uv + vec2(-px.x, px.y)).rgb);
    float tc = luma(texture2D(tex, uv + vec2(0.0, px.y)).rgb);
    float tr = luma(texture2D(tex, uv + vec2(px.x, px.y)).rgb);
    float ml = luma(texture2D(tex, uv + vec2(-px.x, 0.0)).rgb);
    float mr = luma(texture2D(tex, uv + vec2(px.x, 0.0)).rgb);
    float bl = luma(texture2D(tex, uv + vec2(-px.x, -px.y)).rgb);
    float bc = luma(texture2D(tex, uv + vec2(0.0, -px.y)).rgb);
    float br = luma(texture2D(tex, uv + vec2(px.x, -px.y)).rgb);
    float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
    float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
    float e = length(vec2(gx, gy)) * (1.0 + fparams.x * 6.0);
    e = clamp(e, 0.0, 1.0);
    // the hue follows the edge direction, so outlines shimmer as shapes turn
    float dirHue = atan(gy, gx) / TAU;
    vec3 neon = 0.5 + 0.5 * cos(TAU * (fparams.y + dirHue * 0.5 + T * 0.05 + vec3(0.0, 0.33, 0.67)));
    vec3 src = texture2D(tex, uv).rgb;
    vec3 col = neon * e * 1.4 + src * fparams.z * (1.0 - e * 0.5);
    gl_FragColor = vec4(col, 1.0);
}
