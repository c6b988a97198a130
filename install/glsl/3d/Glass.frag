// Glass: the object as a lens of clear glass over the first input, bending the picture
// behind it along its surface; the rim catches the light.
//f1:Refraction:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D tex;
uniform sampler2D tex2;
uniform vec4 fparams;
uniform float ftime;
uniform int itime;
varying vec3 vNormal;
varying vec3 vPos;
varying vec2 vUV;

// Texture coordinates folded back into 0..1, so a strong bend mirrors at the frame's edge.
vec2 mirror(vec2 c)
{
    return 1.0 - abs(1.0 - mod(c, 2.0));
}

void main()
{
    float T = float(itime) + ftime;
    vec3 n = normalize(vNormal);
    vec2 screen = vPos.xy * 0.5 + 0.5;
    float bend = 0.02 + fparams.y * 0.35;
    vec2 at = screen + n.xy * bend;
    // Each colour bends a little differently, as in real glass.
    vec3 col;
    col.r = texture2D(tex, mirror(at * 1.00 + vec2(0.004, 0.0))).r;
    col.g = texture2D(tex, mirror(at * 0.99 + vec2(0.005, 0.005))).g;
    col.b = texture2D(tex, mirror(at * 0.98 + vec2(0.01, 0.01))).b;
    float rim = pow(1.0 - abs(n.z), 2.5);
    float glint = pow(max(0.0, sin(T * 0.7 + (n.x + n.y) * 3.0)), 24.0);
    col = col * 0.9 + vec3(0.75, 0.85, 1.0) * (rim * 0.6 + glint * 0.5);
    if (fparams.z > 1.2) col = vec3(0.85, 0.95, 1.0);
    gl_FragColor = vec4(col, 0.85);
}
