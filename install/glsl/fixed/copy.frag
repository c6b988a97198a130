// Delay copy pass: writes the input picture unchanged into the next ring slot.
precision mediump float;
uniform sampler2D tex;
varying vec2 uv;

void main()
{
    gl_FragColor = vec4(texture2D(tex, uv).rgb, 1.0);
}
