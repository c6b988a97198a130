// Background pass of the 3D node: the chosen input picture, or a flat colour.
// iparams.x is the background mode: 1 draws the colour in fparams.rgb, 0 and 2 the input on unit 0.
precision mediump float;
uniform sampler2D tex;
uniform vec4 fparams;
uniform ivec4 iparams;
varying vec2 uv;

void main()
{
    if (iparams.x == 1) {
        gl_FragColor = vec4(fparams.rgb, 1.0);
    } else {
        gl_FragColor = vec4(texture2D(tex, uv).rgb, 1.0);
    }
}
