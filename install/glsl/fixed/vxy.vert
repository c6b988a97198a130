// Vertex shader of the vector XY node: each vertex is one stereo sample pair, left channel
// across (x) and right channel up (y), both 0..1 with 0.5 for silence. "index" counts the
// samples of the block (0..1023); "Line Spread" (iparams.y, 2..5) enlarges quiet signals.
// The beam never rests on one spot: it circles a little, so silence shows a small ring in
// the middle instead of nothing.
precision mediump int;
attribute vec4 vertex;
attribute float index;
uniform vec2 offset;
uniform vec2 scale;
uniform vec2 tres;
uniform ivec4 iparams;
varying float vIndex;

void main()
{
    float spread = float(iparams.y) * 0.5;
    vec2 p = (vertex.xy - 0.5) * max(spread, 1.0) + 0.5;
    float a = index / 1023.0 * 6.2831853 * 4.0;
    p += 0.015 * vec2(cos(a) * tres.y / max(tres.x, 1.0), sin(a));
    vIndex = index / 1023.0;
    gl_Position = vec4(p * scale + offset, 0.0, 1.0);
}
