// Heat: the lines seen through a thermal camera: cold blue where the picture is dark,
// through red and yellow to white where it is bright.
//f1:Shift:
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

vec3 thermal(float t)
{
    t = clamp(t, 0.0, 1.0);
    vec3 c = mix(vec3(0.05, 0.0, 0.3), vec3(0.7, 0.0, 0.5), smoothstep(0.0, 0.3, t));
    c = mix(c, vec3(1.0, 0.25, 0.0), smoothstep(0.25, 0.55, t));
    c = mix(c, vec3(1.0, 0.9, 0.1), smoothstep(0.5, 0.8, t));
    return mix(c, vec3(1.0), smoothstep(0.8, 1.0, t));
}

void main()
{
    // Shift moves the whole picture up or down the scale.
    gl_FragColor = vec4(thermal(vLuma * 0.9 + (fparams.y - 0.5) * 0.8 + 0.1), 1.0);
}
