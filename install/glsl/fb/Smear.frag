// Smear: the loop flows along the edges of the fresh picture like wet paint.
//f0:Flow:
//f1:Decay:
//f2:Mix:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform ivec4 iparams;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

void main()
{
    vec3 fresh = texture2D(tex, uv).rgb;
    if (iparams.x == 1) {
        gl_FragColor = vec4(fresh, 1.0);
        return;
    }
    vec2 px = 3.0 / tres;
    float gx = luma(texture2D(tex, uv + vec2(px.x, 0.0)).rgb) - luma(texture2D(tex, uv - vec2(px.x, 0.0)).rgb);
    float gy = luma(texture2D(tex, uv + vec2(0.0, px.y)).rgb) - luma(texture2D(tex, uv - vec2(0.0, px.y)).rgb);
    // flow runs along the edges (perpendicular to the brightness slope)
    vec2 g = vec2(gx, gy);
    vec2 flow = vec2(-g.y, g.x) / (length(g) + 0.04) * fparams.x * 0.012;
    vec3 old = texture2D(tex2, clamp(uv + flow, 0.0, 1.0)).rgb * (0.85 + fparams.y * 0.14);
    gl_FragColor = vec4(mix(old, fresh, 0.05 + fparams.z * 0.5), 1.0);
}
