// Mirror: reflects the picture about a sliding axis: left, right, top, bottom or four ways.
//f0:Mode:
//f1:Axis:
//f2:Drift:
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

void main()
{
    float T = float(itime) + ftime;
    vec2 q = uv;
    float axis = 0.2 + fparams.y * 0.6 + fparams.z * 0.15 * sin(T * 1.3);
    float mode = floor(fparams.x * 4.99);
    if (mode < 1.0) {
        q.x = q.x < axis ? q.x : 2.0 * axis - q.x;
    } else if (mode < 2.0) {
        q.x = q.x > axis ? q.x : 2.0 * axis - q.x;
    } else if (mode < 3.0) {
        q.y = q.y > axis ? q.y : 2.0 * axis - q.y;
    } else if (mode < 4.0) {
        q.y = q.y < axis ? q.y : 2.0 * axis - q.y;
    } else {
        q = vec2(axis) - abs(q - vec2(axis));
    }
    gl_FragColor = vec4(texture2D(tex, mirrorUV(q)).rgb, 1.0);
}
