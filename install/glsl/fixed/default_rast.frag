// default_rast: fallback raster shader, lines in the picture's colours.
precision mediump float;
varying vec3 vColor;
varying float vLuma;
varying float vAlong;

void main()
{
    gl_FragColor = vec4(vColor, 1.0);
}
