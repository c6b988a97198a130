// Sphere: the raster wrapped round a globe, horizontal strips as parallels, vertical strips
// as meridians; bright parts of the picture push the surface outwards. Turn it with
// "rotate x", "rotate y" or "autorot".
// Raster vertex shaders name parameter 0 and hand the fragment shaders the picture colour
// (vColor), its brightness (vLuma) and the position along the line (vAlong).
//f0:Bulge:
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

const float PI = 3.14159265;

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
    float lon = (st.x - 0.5) * 2.0 * PI;
    float lat = (st.y - 0.5) * PI * 0.96;
    float radius = 0.85 + l * fparams.x * 0.45;
    vec3 p = radius * vec3(cos(lat) * sin(lon), sin(lat), cos(lat) * cos(lon));
    vColor = c;
    vLuma = l;
    vAlong = along;
    gl_Position = MVP * vec4(p, 1.0);
}
