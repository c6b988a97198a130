// Ripples: raindrops on a dark pool; their rings cross and catch the light.
//f0:Wavelength:
//f1:Rain:
//f2:Tint:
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

vec2 hash21(float n)
{
    return fract(sin(vec2(n * 12.9898, n * 78.233)) * 43758.5453);
}

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0);
    float k = 40.0 + (1.0 - fparams.x) * 80.0;
    float rate = 0.6 + fparams.y * 2.5;
    // height field slope from up to eight drops, each ringing out and fading
    vec2 slope = vec2(0.0);
    for (int i = 0; i < 8; i++) {
        float fi = float(i);
        float life = T * rate * 0.25 + fi / 8.0;
        float n = floor(life);
        float age = fract(life);
        vec2 c = (hash21(n * 8.0 + fi) - 0.5) * vec2(1.1, 0.9);
        vec2 d = p - c;
        float r = length(d) + 1.0e-4;
        float front = age * 0.9;
        float env = exp(-abs(r - front) * 9.0) * (1.0 - age) * (1.0 - age);
        slope += d / r * cos((r - front) * k) * env;
    }
    vec3 n = normalize(vec3(slope * 0.6, 1.0));
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + 0.55 + vec3(0.0, 0.1, 0.2)));
    float diffuse = clamp(dot(n, normalize(vec3(0.3, 0.6, 0.7))), 0.0, 1.0);
    float spec = pow(clamp(dot(reflect(vec3(0.0, 0.0, -1.0), n), normalize(vec3(-0.3, 0.4, 0.9))), 0.0, 1.0), 40.0);
    vec3 deep = tint * 0.12 * (1.0 - 0.6 * length(p));
    vec3 col = deep + tint * (diffuse - 0.7) * 0.9 + vec3(1.0) * spec * 1.5;
    gl_FragColor = vec4(max(col, 0.0), 1.0);
}
