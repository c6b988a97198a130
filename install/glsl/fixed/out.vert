// Vertex shader of the output node (OUT).
// "vertex" carries the corners of the output quad (moved by the corner mapping),
// "index" the projective texture coordinate of each corner; the fragment shader divides
// the interpolated "index" by its third component, which maps the picture across the
// two triangles as one perspective quadrilateral.
attribute vec4 vertex;
attribute vec4 index;
uniform vec2 offset;
uniform vec2 scale;
varying vec2 uv;
varying vec4 vIdx;

void main()
{
    uv = vertex.xy;
    vIdx = index;
    gl_Position = vec4(vertex.xy * scale + offset, 0.0, 1.0);
}
