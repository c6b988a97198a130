// default_3d: fallback object shader, plain grey shading.
precision mediump float;
varying vec3 vNormal;
varying vec3 vPos;
varying vec2 vUV;

void main()
{
    float l = 0.3 + 0.7 * abs(normalize(vNormal).z);
    gl_FragColor = vec4(vec3(l), 1.0);
}
