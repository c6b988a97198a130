// Video: the video input, with brightness, contrast and colour (centre positions leave it as it comes).
//f0:Brightness:
//f1:Contrast:
//f2:Colour:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform ivec4 iparams;
uniform vec2 tres;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec2 uv;

const float TAU = 6.28318531;

// The field texture holds 368 texels per line, each the UYVY group of two pixels:
// red = U, green = Y of the left pixel, blue = V, alpha = Y of the right pixel.
// Lines arrive top first, so the picture's top is texture row 0.
vec3 videoRGB(vec2 p)
{
    float px = clamp(p.x, 0.0, 1.0) * 736.0;
    float texel = floor(px * 0.5);
    vec4 t = texture2D(tex, vec2((texel + 0.5) / 368.0, 1.0 - p.y));
    float y = mod(floor(px), 2.0) < 1.0 ? t.g : t.a;
    // studio-range BT.601
    float Y = 1.164 * (y - 0.0627);
    float U = t.r - 0.5;
    float V = t.b - 0.5;
    return vec3(Y + 1.596 * V, Y - 0.392 * U - 0.813 * V, Y + 2.017 * U);
}

void main()
{
    vec3 c = videoRGB(uv);
    float l = dot(c, vec3(0.299, 0.587, 0.114));
    c = mix(vec3(l), c, fparams.z * 2.0);
    c = (c - 0.5) * (fparams.y * 2.0) + 0.5;
    c += (fparams.x - 0.5);
    gl_FragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
