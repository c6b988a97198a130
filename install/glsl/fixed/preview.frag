// PREVIEW: draws the texture of the unit named by iparams.x over the current rectangle.
// Samplers cannot be indexed by a variable in GLSL ES 1.00, hence the chain.
precision mediump float;
uniform sampler2D tex;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform sampler2D tex4;
uniform sampler2D tex5;
uniform ivec4 iparams;
varying vec2 uv;

void main()
{
    int k = iparams.x;
    vec4 c;
    if (k == 0)      c = texture2D(tex, uv);
    else if (k == 1) c = texture2D(tex2, uv);
    else if (k == 2) c = texture2D(tex3, uv);
    else if (k == 3) c = texture2D(tex4, uv);
    else             c = texture2D(tex5, uv);
    gl_FragColor = vec4(c.rgb, 1.0);
}
