// RENDER: puts the output node's image on the video output unchanged.
// ("tres" is the panel size here, not the output size, so it is not used.)
precision mediump float;
uniform sampler2D tex;
varying vec2 uv;

void main()
{
    gl_FragColor = vec4(texture2D(tex, uv).rgb, 1.0);
}
