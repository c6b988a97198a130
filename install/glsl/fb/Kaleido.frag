// Kaleido: the loop folded into mirrored wedges around the centre, turning slowly.
//f0:Wedges:
//f1:Spin:
//f2:Decay:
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

void main()
{
    vec3 fresh = texture2D(tex, uv).rgb;
    if (iparams.x == 1) {
        gl_FragColor = vec4(fresh, 1.0);
        return;
    }
    vec2 aspect = vec2(tres.x / tres.y, 1.0);
    vec2 p = (uv - 0.5) * aspect;
    float n = 2.0 + floor(fparams.x * 6.0);
    float wedge = TAU / n;
    float a = atan(p.y, p.x) + (fparams.y - 0.5) * 0.08;
    a = mod(a, wedge);
    a = abs(a - 0.5 * wedge);
    float r = length(p) * 0.985;
    vec2 q = vec2(cos(a), sin(a)) * r / aspect + 0.5;
    vec3 old = texture2D(tex2, clamp(q, 0.0, 1.0)).rgb * (0.8 + fparams.z * 0.19);
    gl_FragColor = vec4(max(old, fresh), 1.0);
}
