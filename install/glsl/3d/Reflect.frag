// Reflect: polished chrome mirroring the second input all around it, tinted by the first.
//f1:Tint:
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

void main()
{
    float T = float(itime) + ftime;
    vec3 n = normalize(vNormal);
    n *= sign(n.z + 1.0e-4) * -1.0;
    // The view direction mirrored by the surface, looked up as a sphere around the object.
    vec3 r = reflect(vec3(0.0, 0.0, 1.0), n);
    vec2 env = 0.5 + 0.5 * vec2(atan(r.x, -r.z) / 3.14159265 + T * 0.02, r.y);
    env = 1.0 - abs(1.0 - mod(env, 2.0));
    // Lifted, so a dark picture still reads as a bright mirror.
    vec3 mirrorCol = sqrt(texture2D(tex2, env).rgb);
    vec3 tint = texture2D(tex, vUV).rgb;
    float fres = 0.35 + 0.65 * pow(1.0 - abs(n.z), 3.0);
    float spec = pow(clamp(dot(r, normalize(vec3(0.4, 0.6, -0.7))), 0.0, 1.0), 30.0);
    vec3 col = mirrorCol * mix(vec3(1.0), 0.4 + tint * 1.2, fparams.y);
    col = mix(col, vec3(1.0), fres * 0.3) + vec3(spec);
    if (fparams.z > 1.2) col = mix(tint, vec3(1.0), 0.4);
    gl_FragColor = vec4(col, 1.0);
}
