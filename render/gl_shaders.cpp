// The backend's GLSL programs. Window coordinates of the VRAM targets equal VRAM pixels times
// the scale, row 0 at the bottom of GL's window space (so VRAM row 0 is GL row 0).
#include "render/gl_shaders.h"

// A full-screen triangle from the vertex index alone; v_uv walks the rectangle u_uv_rect so
// that the top of the viewport shows its y and the bottom its w.
const char* const kGlFullscreenVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Darkens the seams between picture lines. Within one line, sin runs 0, 1, 0, so the middle keeps
// its colour and the edges lose u_scanline_strength times gate. The gate fades the effect in
// between 1 and 2 window pixels per line: scale 1.5 gives gate 0.5, so strength 0.4 leaves the
// edges at 0.8. At scale 1 or less the colour is unchanged. The text reads v_uv, so it has to be
// spliced in after that input is declared.
#define GL_SCANLINE_STEP                                                           \
  "uniform int u_scanline;\n"                                                      \
  "uniform float u_scanline_strength, u_scanline_lines, u_scanline_scale;\n"       \
  "vec3 scanline(vec3 rgb) {\n"                                                    \
  "  float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                      \
  "  if (u_scanline != 0 && gate > 0.0)\n"                                         \
  "    rgb *= 1.0 - u_scanline_strength * gate *\n"                                \
  "                 (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));\n" \
  "  return rgb;\n"                                                                \
  "}\n"

// Without its "#version" line: each present program puts its own switches in front
// (gl_present_fs_source): PRESENT_SHARP 0 plain, 1 sharp bilinear, 2 bicubic, and
// PRESENT_SCANLINES 0 or 1.
const char* const kGlPresentFsBody =
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size;\n"
    "uniform vec2 u_sharp_scale;\n" GL_SCANLINE_STEP R"(
vec4 bicubic(vec2 uv) {
  vec2 t = uv * u_tex_size;
  vec2 c = floor(t - 0.5) + 0.5;
  vec2 f = t - c;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 t0 = (c - 1.0) / u_tex_size;
  vec2 t3 = (c + 2.0) / u_tex_size;
  vec2 t12 = (c + w2 / w12) / u_tex_size;
  vec4 r = vec4(0.0);
  r += texture(u_tex, vec2(t0.x, t0.y)) * w0.x * w0.y;
  r += texture(u_tex, vec2(t12.x, t0.y)) * w12.x * w0.y;
  r += texture(u_tex, vec2(t3.x, t0.y)) * w3.x * w0.y;
  r += texture(u_tex, vec2(t0.x, t12.y)) * w0.x * w12.y;
  r += texture(u_tex, vec2(t12.x, t12.y)) * w12.x * w12.y;
  r += texture(u_tex, vec2(t3.x, t12.y)) * w3.x * w12.y;
  r += texture(u_tex, vec2(t0.x, t3.y)) * w0.x * w3.y;
  r += texture(u_tex, vec2(t12.x, t3.y)) * w12.x * w3.y;
  r += texture(u_tex, vec2(t3.x, t3.y)) * w3.x * w3.y;
  return r;
}
vec4 sharp_bilinear(vec2 uv) {
  vec2 s = max(u_sharp_scale, vec2(1.0));
  vec2 t = uv * u_tex_size;
  vec2 d = fract(t) - 0.5;
  vec2 band = 0.5 - 0.5 / s;
  vec2 p = floor(t) + (d - clamp(d, -band, band)) * s + 0.5;
  vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);
  return texture(u_tex, clamp(p / u_tex_size, lo, hi));
}
void main() {
#if PRESENT_SHARP == 2
  vec4 c = bicubic(v_uv);
#elif PRESENT_SHARP == 1
  vec4 c = sharp_bilinear(v_uv);
#else
  vec4 c = texture(u_tex, v_uv);
#endif
#if PRESENT_SCANLINES
  frag = vec4(scanline(c.rgb), 1.0);
#else
  frag = vec4(c.rgb, 1.0);
#endif
}
)";

// Builds the source as version line, switches, then the shared body. GLSL accepts nothing but
// comments and white space before "#version", which is why the body is kept without it and the
// defines follow it. The switches are resolved by the GLSL preprocessor, so a variant's main()
// holds just its own sampling step, and a uniform it does not use may report location -1.
std::string gl_present_fs_source(int sharp, bool scanlines) {
  // Out-of-range modes are pulled to the nearest end: -3 gives 0 and 7 gives 2. The result
  // therefore stays within the first index of prog_present_v and pres_uv.
  return "#version 330\n#define PRESENT_SHARP " + std::to_string(sharp < 0 ? 0 : sharp > 2 ? 2 : sharp) +
         "\n#define PRESENT_SCANLINES " + (scanlines ? "1" : "0") + "\n" + kGlPresentFsBody;
}

// Mixes two frames by u_alpha. In mode 1 the weight also depends on how far the pixel changed, so
// large changes do not show as a ghost of both frames. A change up to 0.08 takes u_alpha as it is;
// from 0.20 the pixel shows one frame whole, the current one when u_alpha is at least 0.5. In
// between it is graded: change 0.14 gives safe 0.5, so u_alpha 0.3 becomes mix(0, 0.3, 0.5) =
// 0.15.
const char* const kGlBlendFs =
    "#version 330\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "uniform sampler2D u_prev, u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n" GL_SCANLINE_STEP R"(
void main() {
  vec4 prev = texture(u_prev, v_uv), curr = texture(u_curr, v_uv);
  float alpha = u_alpha;
  if (u_blend_mode == 1) {
    vec3 d = abs(prev.rgb - curr.rgb);
    float change = max(d.r, max(d.g, d.b));
    float safe = 1.0 - smoothstep(0.08, 0.20, change);
    alpha = mix(step(0.5, u_alpha), u_alpha, safe);
  }
  vec4 c = mix(prev, curr, alpha);
  frag = vec4(scanline(c.rgb), 1.0);
}
)";

// The horizontal stretch of the wide pass (identity with u_xscale 1 and u_xcenter 0).
#define GL_STRETCH_X                                                                        \
  "uniform float u_xscale, u_xcenter, u_xoff, u_xhalf, u_shift;\n"                          \
  "float stretch_x(float x) {\n"                                                            \
  "  if (u_xscale < 0.0) {\n"                                                               \
  "    float s = -u_xscale, h = u_xhalf / s;\n"                                             \
  "    float l = u_xcenter - h, r = u_xcenter + h;\n"                                       \
  "    if (x < l) return l + (x - l) * s;\n"                                                \
  "    if (x > r) return r + (x - r) * s;\n"                                                \
  "    return x;\n"                                                                         \
  "  }\n"                                                                                   \
  "  return (x - u_xcenter) * u_xscale + u_xcenter;\n"                                      \
  "}\n"                                                                                     \
  "vec2 target_pos(vec2 p) {\n"                                                             \
  "  float x = stretch_x(p.x);\n"                                                           \
  "  return vec2((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0);\n" \
  "}\n"

// Positions arrive in VRAM pixels. With u_xhalf 512 and no offset, x 0 lands at clip -1 and x 1024
// at 1. A negative u_xscale keeps the middle strip and stretches just the sides: with u_xscale -2,
// u_xcenter 160 and u_xhalf 320 the strip is 0..320, so x 330 moves to 340 and x -10 to -20. The
// shift is added after the stretch, so it is not scaled with it.
const char* const kGlGeomVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    "noperspective out vec4 v_col;\n" GL_STRETCH_X R"(
void main() {
  v_col = a_col;
  gl_Position = vec4(target_pos(a_pos), 0.0, 1.0);
}
)";

// The vertex alpha goes to the target unchanged. It matters even for opaque shapes, because
// kGlPackFs turns a target alpha of 0.5 or more into bit 15 of the packed word. The qualifier and
// name of v_col have to match kGlGeomVs for the program to link.
const char* const kGlGeomFs = R"(#version 330
noperspective in vec4 v_col;
out vec4 frag;
void main() { frag = v_col; }
)";

// Inputs 0 to 9 follow the field order of GlTexVertex. With a positive weight the position is
// multiplied by w = 1 / a_q, which the GL divide cancels, so the shape stays put while the smooth
// v_uvp becomes perspective correct; a_q 0.5 gives w 2. The noperspective v_uv and v_col stay
// affine either way. The flat integers come from one vertex of the triangle, so its three vertices
// should carry equal values; adding 0.5 before floor rounds them to the nearest integer.
const char* const kGlTexVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n" GL_STRETCH_X R"(
noperspective out vec2 v_uv;
smooth out vec2 v_uvp;
noperspective out vec4 v_col;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_lim;
flat out int v_semi;
flat out int v_persp;
void main() {
  v_uv = a_uv;
  v_uvp = a_uv;
  v_col = a_col;
  v_tpage = ivec2(floor(a_tpage + 0.5));
  v_clut = ivec2(floor(a_clut + 0.5));
  v_depth = int(floor(a_depth + 0.5));
  v_raw = int(floor(a_raw + 0.5));
  v_lim = ivec4(floor(a_limits + 0.5));
  v_semi = int(floor(a_semi + 0.5));
  vec2 p = target_pos(a_pos);
  if (a_q > 0.0) {
    float w = 1.0 / a_q;
    v_persp = 1;
    gl_Position = vec4(p * w, 0.0, w);
  } else {
    v_persp = 0;
    gl_Position = vec4(p, 0.0, 1.0);
  }
}
)";

// Texels come from the exact 16-bit mirror; every fetch wraps at the VRAM edges. A 5-bit
// channel c becomes c * 8 / 255 as everywhere else in the colour target, so that a neutral
// modulation packs back to the same word.
const char* const kGlTexFs = R"(#version 330
noperspective in vec2 v_uv;
smooth in vec2 v_uvp;
noperspective in vec4 v_col;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_lim;
flat in int v_semi;
flat in int v_persp;
uniform usampler2D u_vram;
uniform ivec4 u_twin;
uniform int u_maskset, u_filter, u_semimode, u_semipass;
uniform float u_shift;
out vec4 frag;
out vec4 blend_factor;
uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }
uint texel(int u, int v) {
  u &= 255;
  v &= 255;
  if (u_twin.x != 0 || u_twin.y != 0) {
    u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);
    v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);
  } else {
    u = clamp(u, v_lim.x, v_lim.z);
    v = clamp(v, v_lim.y, v_lim.w);
  }
  if (v_depth == 0) {
    uint w = word_at(v_tpage.x + (u >> 2), v_tpage.y + v);
    uint index = (w >> uint((u & 3) * 4)) & 15u;
    return word_at(v_clut.x + int(index), v_clut.y);
  }
  if (v_depth == 1) {
    uint w = word_at(v_tpage.x + (u >> 1), v_tpage.y + v);
    uint index = (w >> uint((u & 1) * 8)) & 255u;
    return word_at(v_clut.x + int(index), v_clut.y);
  }
  return word_at(v_tpage.x + u, v_tpage.y + v);
}
vec3 rgb_of(uint t) {
  return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) * (8.0 / 255.0);
}
void main() {
  vec2 uv = v_persp != 0 ? v_uvp : v_uv;
  vec3 rgb;
  bool stp;
  if (u_filter == 0) {
    uint t = texel(int(floor(uv.x)), int(floor(uv.y)));
    if (t == 0u) discard;
    rgb = rgb_of(t);
    stp = (t & 0x8000u) != 0u;
  } else {
    uv += vec2(u_shift);
    int bu = int(floor(uv.x)), bv = int(floor(uv.y));
    float fx = fract(uv.x) - 0.5, fy = fract(uv.y) - 0.5;
    int nu = fx < 0.0 ? bu - 1 : bu + 1, nv = fy < 0.0 ? bv - 1 : bv + 1;
    uint t0 = texel(bu, bv);
    if (t0 == 0u) discard;
    uint t1 = texel(nu, bv), t2 = texel(bu, nv), t3 = texel(nu, nv);
    float ax = abs(fx), ay = abs(fy);
    float w0 = (1.0 - ax) * (1.0 - ay);
    float w1 = t1 == 0u ? 0.0 : ax * (1.0 - ay);
    float w2 = t2 == 0u ? 0.0 : (1.0 - ax) * ay;
    float w3 = t3 == 0u ? 0.0 : ax * ay;
    float sum = w0 + w1 + w2 + w3;
    rgb = (rgb_of(t0) * w0 + rgb_of(t1) * w1 + rgb_of(t2) * w2 + rgb_of(t3) * w3) / sum;
    float s = (float(t0 >> 15) * w0 + float(t1 >> 15) * w1 + float(t2 >> 15) * w2 +
               float(t3 >> 15) * w3) / sum;
    stp = s >= 0.5;
  }
  if (u_semipass == 1 && stp) discard;
  if (u_semipass == 2 && !stp) discard;
  if (v_raw == 0) rgb = clamp(rgb * v_col.rgb * 2.0, 0.0, 1.0);
  float dst = 0.0;
  if (u_semimode == 4 && v_semi != 0 && stp) {
    dst = v_semi == 1 ? 0.5 : 1.0;
    if (v_semi == 1) rgb *= 0.5;
    else if (v_semi == 4) rgb *= 0.25;
  }
  frag = vec4(rgb, (stp || u_maskset == 1) ? 1.0 : 0.0);
  blend_factor = vec4(0.0, 0.0, 0.0, dst);
}
)";

// Maps VRAM pixels to clip space without the horizontal stretch: (0, 0) goes to (-1, -1), (512,
// 256) to the centre and (1024, 512) to (1, 1). The render scale does not appear here, so it has
// to come from the viewport.
const char* const kGlBlitVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
  gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The integer division makes a block of sub-pixels share one source texel: with u_src_div 4,
// target x 12 to 15 all give 3, and an offset of 10 then reads texel 13. Pass 1 keeps texels with
// the mask bit clear, pass 2 those with it set, any other value keeps both. The test uses the
// source bit, before u_maskset forces the written alpha to 1. texelFetch does not wrap, so the
// offset must keep the fetch inside the source.
const char* const kGlBlitFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_src_div;
uniform ivec2 u_src_off;
uniform int u_stp_pass, u_maskset;
out vec4 frag;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(u_src, p / u_src_div + u_src_off, 0);
  bool stp = c.a >= 0.5;
  if (u_stp_pass == 1 && stp) discard;
  if (u_stp_pass == 2 && !stp) discard;
  frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Vertices 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3) in clip space, a triangle whose clipped
// part is the whole viewport, with no diagonal seam. There is no texture coordinate output;
// kGlPackFs and kGlStencilFs find their texel from gl_FragCoord instead.
const char* const kGlPlainVs = R"(#version 330
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The top-left sub-pixel of each scale x scale block, quantised back to 5 bits per channel.
const char* const kGlPackFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
out uvec4 word;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = texelFetch(u_hr, p * u_scale, 0);
  uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3u;
  word = uvec4(q.r | (q.g << 5) | (q.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);
}
)";

// Discarded fragments change neither colour nor stencil, so a stencil operation set for this draw
// takes effect just where the mask bit is set. Survivors write the colour they read. The fetch
// uses the target's own pixel position, so source and target must line up one to one.
const char* const kGlStencilFs = R"(#version 330
uniform sampler2D u_src;
out vec4 frag;
void main() {
  vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy), 0);
  if (c.a < 0.5) discard;
  frag = c;
}
)";
