// ZoomSpin: zoom into the picture while it turns, repeated in mirrored tiles.
//f0:Zoom:
//f1:Spin:
//f2:Tiles:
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
    vec2 aspect = vec2(tres.x / tres.y, 1.0);
    vec2 p = (uv - 0.5) * aspect;
    float z = pow(4.0, (fparams.x - 0.5) * 2.0);
    float ang = (fparams.y - 0.5) * T * 2.0;
    p = vec2(cos(ang) * p.x - sin(ang) * p.y, sin(ang) * p.x + cos(ang) * p.y);
    p = p / z * (1.0 + floor(fparams.z * 5.0));
    gl_FragColor = vec4(texture2D(tex, mirrorUV(p / aspect + 0.5)).rgb, 1.0);
}
