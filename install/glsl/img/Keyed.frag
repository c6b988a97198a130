// Keyed: the image keyed out along its own transparency (and, in opaque images, its
// darks) and laid over drifting bands of colour.
//f0:Threshold:
//f1:Band Speed:
//f2:Halo:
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


vec3 hue(float h)
{
    return clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
}

void main()
{
    float T = float(itime) + ftime;
    vec4 c = texture2D(tex, uv);
    float l = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    float th = fparams.x * 0.6;
    float key = c.a * smoothstep(th, th + 0.08, l + (1.0 - c.a));
    float bands = sin((uv.x + uv.y * 0.6) * 12.0 - T * (0.3 + fparams.y * 3.0) + fparams.w * TAU);
    vec3 ground = hue(0.6 + 0.15 * bands + fparams.w) * (0.35 + 0.15 * bands);
    float halo = fparams.z * smoothstep(0.0, 0.5, key) * smoothstep(1.0, 0.5, key);
    gl_FragColor = vec4(mix(ground, c.rgb, key) + halo * vec3(1.0, 0.9, 0.7), 1.0);
}