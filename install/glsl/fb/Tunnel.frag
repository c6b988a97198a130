// Tunnel: classic video feedback: the last frame zooms and turns behind the fresh picture.
//f0:Zoom:
//f1:Rotate:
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
    vec3 fresh = texture2D(tex, uv).rgb;
    if (iparams.x == 1) {
        // the loop restarts from the fresh picture alone
        gl_FragColor = vec4(fresh, 1.0);
        return;
    }
    vec2 aspect = vec2(tres.x / tres.y, 1.0);
    vec2 p = (uv - 0.5) * aspect;
    float z = 1.0 + (fparams.x - 0.5) * 0.08;
    float a = (fparams.y - 0.5) * 0.1;
    p = vec2(cos(a) * p.x - sin(a) * p.y, sin(a) * p.x + cos(a) * p.y) / z;
    vec3 old = texture2D(tex2, mirrorUV(p / aspect + 0.5)).rgb;
    float decay = 0.8 + fparams.z * 0.19;
    old *= decay;
    // The fresh picture is keyed in where it is bright, so the key's edge repeats outwards as
    // rings; elsewhere the brighter of the loop and the dimmed picture shows, so a dim thin line
    // still leaves a trail.
    // A key rather than a blend keeps the rings' colours from averaging to grey.
    float k = smoothstep(0.42, 0.58, luma(fresh));
    gl_FragColor = vec4(mix(max(old, fresh * 0.5), fresh, k), 1.0);
}
