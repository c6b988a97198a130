// OUT fallback: shows the input through the corner mapping, with invert and fade,
// when the shader composed from the macros cannot be built.
precision mediump float;
uniform sampler2D tex;
uniform vec4 fparams;
uniform ivec4 iparams;
varying vec2 uv;
varying vec4 vIdx;

void main()
{
    vec2 st = uv;
    if (abs(vIdx.z) > 0.00001) {
        st = vIdx.xy / vIdx.z;
        if (vIdx.w < 0.5) st.y = 1.0 - st.y;
    }
    vec3 rgb = texture2D(tex, clamp(st, 0.0, 1.0)).rgb;
    if (iparams.x == 1) rgb = 1.0 - rgb;
    gl_FragColor = vec4(rgb * clamp(fparams.w, 0.0, 1.0), 1.0);
}
