// Linear: a straight wipe from the first input to the second, at any angle; the third input edges the line.
//f0:Position:
//f1:Angle:
//f2:Softness:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

void main()
{
    vec3 a = texture2D(tex, uv).rgb;
    vec3 b = texture2D(tex2, uv).rgb;
    vec3 c = texture2D(tex3, uv).rgb;
    float ang = fparams.y * TAU;
    vec2 dir = vec2(cos(ang), sin(ang));
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    // distance along the wipe direction, scaled so 0..1 crosses the whole screen
    float d = dot(p, dir) / (abs(dir.x) * tres.x / tres.y * 0.5 + abs(dir.y) * 0.5) * 0.5 + 0.5;
    float soft = 0.005 + fparams.z * 0.3;
    float pos = fparams.x * (1.0 + 2.0 * soft) - soft;
    float k = smoothstep(pos - soft, pos + soft, d);
    float border = exp(-abs(d - pos) * (60.0 / (soft * 20.0 + 1.0)));
    gl_FragColor = vec4(mix(b, a, k) + c * border * 0.8, 1.0);
}
