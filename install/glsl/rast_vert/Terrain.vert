// Terrain: the picture laid down as a landscape seen from above and in front, the lines
// rising as hills where the picture is bright; far lines are higher on the screen.
// Raster vertex shaders name parameter 0 and hand the fragment shaders the picture colour
// (vColor), its brightness (vLuma) and the position along the line (vAlong).
//f0:Height:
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
    float h = l * fparams.x;
    // ground tilted towards the viewer: depth runs up the screen and away
    float depth = st.y * 2.0 - 1.0;
    vec3 p = vec3((st.x * 2.0 - 1.0) * (1.15 - depth * 0.25), depth * 0.65 - 0.15 + h * 0.6, -depth * 0.8 + h * 0.3);
    vColor = c;
    vLuma = l;
    vAlong = along;
    gl_Position = MVP * vec4(p, 1.0);
}
