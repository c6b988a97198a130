// default_rast: fallback raster vertex shader, lines lifted by the brightness under them.
// Raster vertex shaders name parameter 0 and hand the fragment shaders the picture colour
// (vColor), its brightness (vLuma) and the position along the line (vAlong).
//f0:Displace:
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
// ints as in the fragment shaders, so uniforms shared with them agree in precision
precision mediump int;
attribute vec4 vertex;
uniform mat4 MVP;
uniform sampler2D tex;
uniform vec2 tres;
uniform vec4 fparams;
uniform ivec4 iparams;
uniform float ftime;
uniform int itime;
varying vec3 vColor;
varying float vLuma;
varying float vAlong;

// Where this vertex lies: "along" runs 0..1 down the strip, "across" is the strip position.
// Horizontal strips (iparams.w 0) run left to right, vertical strips bottom to top.
vec2 rasterPoint(out float along)
{
    float k = floor(vertex.x * tres.x + 0.5);
    float points = max(float(iparams.z) - 1.0, 1.0);
    along = k / points;
    float across = float(iparams.x) / max(float(iparams.y), 1.0);
    return iparams.w == 0 ? vec2(along, across) : vec2(across, along);
}

void main()
{
    float along;
    vec2 st = rasterPoint(along);
    vec3 c = texture2D(tex, st).rgb;
    float l = dot(c, vec3(0.299, 0.587, 0.114));
    vec2 xy = st * 2.0 - 1.0;
    float lift = l * fparams.x;
    vec4 pos = vec4(xy.x, xy.y + lift * 0.25, lift * 0.8, 1.0);
    vColor = c;
    vLuma = l;
    vAlong = along;
    gl_Position = MVP * pos;
}
