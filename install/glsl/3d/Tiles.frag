// Tiles: the two inputs laid over the surface in a sliding checkerboard of tiles.
//f1:Tiles:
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
    float tiles = 2.0 + floor(fparams.y * 14.0);
    vec2 g = vUV * tiles + vec2(T * 0.25, 0.0);
    vec2 cell = floor(g);
    float pick = mod(cell.x + cell.y, 2.0);
    vec3 a = texture2D(tex, fract(g)).rgb;
    // The second picture lifted, so a dark one still shows on its tiles.
    vec3 b = sqrt(texture2D(tex2, vUV).rgb);
    vec3 col = mix(a, b, pick);
    // Soft seams between the tiles and a plain light from the upper left.
    vec2 f = abs(fract(g) - 0.5);
    col *= 0.75 + 0.25 * smoothstep(0.5, 0.42, max(f.x, f.y));
    col *= 0.45 + 0.55 * clamp(dot(n, normalize(vec3(-0.4, 0.6, -0.7))), 0.0, 1.0);
    if (fparams.z > 1.2) col = vec3(1.0) - col * 0.6;
    gl_FragColor = vec4(col, 1.0);
}
