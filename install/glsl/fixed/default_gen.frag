// default_gen: fallback generator: soft colour bands drifting across the screen.
//f0:Scale:
//f1:Speed:
//f2:Hue:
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

void main()
{
    float T = float(itime) + ftime;
    vec2 p = (uv - 0.5) * vec2(tres.x / tres.y, 1.0) * (2.0 + fparams.x * 6.0);
    float t = T * (0.5 + fparams.y * 3.0);
    float v = sin(p.x + t) + sin(p.y * 1.3 - t * 0.7) + sin((p.x + p.y) * 0.7 + t * 0.4);
    gl_FragColor = vec4(0.5 + 0.5 * cos(TAU * (v * 0.2 + fparams.z + vec3(0.0, 0.33, 0.67))), 1.0);
}
