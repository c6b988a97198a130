// default_vxy: fallback vector XY shader: a plain green trace.
precision mediump float;
varying float vIndex;

void main()
{
    gl_FragColor = vec4(0.3, 1.0, 0.5, 0.4 + 0.6 * vIndex);
}
