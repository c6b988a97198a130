// Still: the image, framed: zoom in and pan across it; it breathes gently with the beat.
//f0:Zoom:
//f1:Pan X:
//f2:Pan Y:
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

// Mirrored repeat, so that panning past an edge shows the image reflected, never a hole.
vec2 mirrorUV(vec2 p)
{
    return 1.0 - abs(mod(p, 2.0) - 1.0);
}

void main()
{
    float T = float(itime) + ftime;
    // at the defaults the image fills the frame, give or take a slow breath
    float z = 1.0 + max(fparams.x - 0.5, 0.0) * 6.0 - max(0.5 - fparams.x, 0.0) * 1.0;
    z *= 1.04 + 0.04 * sin(fparams.w * TAU);
    vec2 pan = vec2(fparams.y, fparams.z) - 0.5 + 0.01 * vec2(sin(T * 0.5), cos(T * 0.4));
    vec2 q = (uv - 0.5) / z + 0.5 + pan;
    gl_FragColor = vec4(texture2D(tex, mirrorUV(q)).rgb, 1.0);
}
