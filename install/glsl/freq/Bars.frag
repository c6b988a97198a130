// Bars: the spectrum as glowing bars with falling peak caps and a mirror floor.
//f0:Gap:
//f1:Gain:
//f2:Hue:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

// Result value at texel (x, y) of the 10 x 6 analysis image.
float result(float x, float y)
{
    vec4 t = texture2D(tex, vec2((x + 0.5) / 10.0, (y + 0.5) / 6.0));
    return (t.r + t.g * 256.0) * 255.0 / 65535.0;
}

void main()
{
    float T = float(itime) + ftime;
    float floorY = 0.22;
    float gain = 0.5 + fparams.y * 1.5;
    float x = uv.x * 10.0;
    float i = floor(x);
    float f = fract(x);
    float gap = 0.05 + fparams.x * 0.4;
    float inBar = step(gap * 0.5, f) * step(f, 1.0 - gap * 0.5);
    float v = clamp(result(i, 0.0) * gain, 0.0, 1.0);
    float peak = clamp(result(i, 1.0) * gain, 0.0, 1.0);
    float h = floorY + v * (1.0 - floorY) * 0.92;
    float ph = floorY + peak * (1.0 - floorY) * 0.92;
    float y = uv.y;
    vec3 tint = 0.5 + 0.5 * cos(TAU * (fparams.z + i / 10.0 * 0.6 + (y - floorY) * 0.3 + vec3(0.0, 0.33, 0.67)));
    vec3 col = vec3(0.01, 0.01, 0.03);
    if (y > floorY) {
        float bar = inBar * step(y, h);
        col += tint * bar * (0.5 + 0.5 * (y - floorY) / max(h - floorY, 0.01));
        col += vec3(1.0) * inBar * smoothstep(0.008, 0.0, abs(y - ph - 0.008));
        // faint guide lines
        col += vec3(0.03) * step(0.97, fract((y - floorY) * 12.5));
    } else {
        // reflection in a dark floor
        float ry = floorY + (floorY - y) * 1.5;
        col += tint * inBar * step(ry, h) * 0.25 * (y / floorY);
    }
    gl_FragColor = vec4(col, 1.0);
}
