// Bars: rolling colour bars over a grey ramp, a moving test card for calibrating the chain.
//f0:Bars:
//f1:Roll:
//f2:Saturation:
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

vec3 hue(float h)
{
    return clamp(abs(fract(h + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
}

void main()
{
    float T = float(itime) + ftime;
    float n = floor(3.0 + fparams.x * 13.0);
    float roll = (fparams.y - 0.5) * 2.0;
    float x = uv.x + T * roll * 0.25;
    float idx = floor(fract(x) * n);
    float edge = fract(fract(x) * n);
    // soft shoulder at every bar edge
    float soft = smoothstep(0.0, 0.04, edge) * smoothstep(1.0, 0.96, edge);
    vec3 bar = mix(vec3(0.75), hue(idx / n), 0.2 + fparams.z * 0.8) * (0.85 + 0.15 * soft);

    // lower band: a grey ramp that scrolls the other way, and a thin line of pulses
    float ramp = fract(uv.x - T * roll * 0.1);
    vec3 col = bar;
    if (uv.y < 0.22) col = vec3(ramp);
    if (uv.y < 0.22 && uv.y > 0.19) col = vec3(step(0.5, fract(uv.x * n * 2.0 + T * 0.5)));
    if (uv.y > 0.22 && uv.y < 0.24) col = hue(idx / n + 0.5) * 0.6;
    gl_FragColor = vec4(col, 1.0);
}
