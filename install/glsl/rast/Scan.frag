// Scan: a beam sweeps along every line and leaves a fading trail in the picture's colours,
// like a slow-scan monitor drawing its lines.
//f1:Sweep:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec3 vColor;
varying float vLuma;
varying float vAlong;

void main()
{
    float T = float(itime) + ftime;
    float head = fract(T * (0.1 + fparams.y * 0.9));
    float behind = fract(head - vAlong);
    float trail = exp(-behind * 4.0);
    vec3 col = vColor * (0.15 + 1.1 * trail) + vec3(1.0) * 0.5 * smoothstep(0.03, 0.0, behind);
    gl_FragColor = vec4(col, 1.0);
}
