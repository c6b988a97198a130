// Quad vertex shader of the 3D node's background pass.
// The unit quad (0,0)..(1,1) is mapped onto the viewport through "offset" and "scale";
// "uv" hands the quad position (0..1, origin lower left) to the fragment shader.
attribute vec4 vertex;
uniform vec2 offset;
uniform vec2 scale;
varying vec2 uv;

void main()
{
    uv = vertex.xy;
    gl_Position = vec4(vertex.xy * scale + offset, 0.0, 1.0);
}
