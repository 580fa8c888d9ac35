// State shared by the OpenGL backend's own files (gl_*.cpp); nothing outside render/ and the
// backend's tests includes this header. Every GL call happens on the thread that made the
// context current, so none of this is locked.
#pragma once

#include <SDL3/SDL.h>
#include <stddef.h>
#include <stdint.h>

#include <GL/gl.h>
#include <GL/glext.h>

// ---- VRAM geometry and limits ----
constexpr int32_t kGlVramW = 1024;
// The shaders hold this size as literals: kGlTexFs wraps with & 1023 and & 511, which works
// because both sizes are powers of two, and the vertex programs divide by 256 or 512. A change
// here has to be made there too.
constexpr int32_t kGlVramH = 512;
// A multiple of three, 2730 triangles, so a batch filled with triangles ends on a whole one. It is
// also the length of g_gl_flat and g_gl_tex.
constexpr int32_t kGlBatchMax = 8190;   // vertices per flat or textured batch
// This is kGlBatchMax less one triangle: at 8187 vertices three more still fit and end exactly at
// 8190, while at 8188 they would run past the array.
constexpr int32_t kGlBatchFull = 8187;  // a batch above this many vertices takes no triangle
constexpr int32_t kGlUploadMax = 16;    // queued upload rectangles
constexpr int32_t kGlWideSlots = 4;
// 512 lines / 16 = 32 rows, and 1024 pixels / 16 = 64 columns, which is why a row of the mask fits
// one uint64_t.
constexpr int32_t kGlTileRows = 32;  // present-dirty mask: 16 x 16 tiles
constexpr int32_t kGlCohRing = 65536;
constexpr int32_t kGlPresRing = 4096;

// ---- Entry points beyond GL 1.x, resolved by name when the context is made ----
#define GL_PROC_LIST(X)                                                \
  X(PFNGLCREATESHADERPROC, CreateShader)                               \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                               \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                             \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                 \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                       \
  X(PFNGLDELETESHADERPROC, DeleteShader)                               \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                             \
  X(PFNGLATTACHSHADERPROC, AttachShader)                               \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                 \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                               \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                     \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                   \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                   \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                     \
  X(PFNGLUNIFORM1FPROC, Uniform1f)                                     \
  X(PFNGLUNIFORM2IPROC, Uniform2i)                                     \
  X(PFNGLUNIFORM4IPROC, Uniform4i)                                     \
  X(PFNGLUNIFORM2FPROC, Uniform2f)                                     \
  X(PFNGLUNIFORM4FPROC, Uniform4f)                                     \
  X(PFNGLBLENDCOLORPROC, BlendColor)                                   \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                     \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)             \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                         \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                         \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                             \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                   \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                   \
  X(PFNGLBUFFERDATAPROC, BufferData)                                   \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                 \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)         \
  X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, BindFragDataLocationIndexed) \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                         \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                         \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                   \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)               \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)           \
  X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                         \
  X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                       \
  X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                 \
  X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                       \
  X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                 \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)

// The list is expanded here into one typed function pointer per entry, so an entry added to
// GL_PROC_LIST becomes a member without a second declaration.
struct GlProcs {
#define GL_PROC_MEMBER(type, name) type name;
  GL_PROC_LIST(GL_PROC_MEMBER)
#undef GL_PROC_MEMBER
};
extern GlProcs g_glp;
// Kept by hand and equal to the number of entries in GL_PROC_LIST; the two have to change
// together.
constexpr int32_t kGlProcCount = 42;

// ---- Vertex formats ----
struct GlFlatVertex {
  // In VRAM pixels, not clip space: target_pos in the vertex shader does the conversion, so the
  // same vertices can be drawn again with other stretch uniforms.
  float x, y;
  float r, g, b, a;
};
// Six floats of 4 bytes. Attribute pointers are set by byte offset and stride, so a new or
// reordered field needs the matching change in kGlGeomVs and in the attribute setup.
static_assert(sizeof(GlFlatVertex) == 24, "flat vertex layout");

// Per-primitive values such as page, palette and limits are repeated in the vertices instead of
// being uniforms, so primitives that differ in them can share a batch.
struct GlTexVertex {
  float x, y;
  float u, v;
  float r, g, b, a;
  float page_x, page_y;
  float clut_x, clut_y;
  // 0 means four 4-bit palette indices per VRAM word, 1 two 8-bit indices, and other values take
  // the word itself as the colour. At depth 0, u 6 reads word 1 of the row and its bits 8 to 11.
  float depth;
  // 0 multiplies the texel by the vertex colour and doubles it; any other value leaves the texel
  // colour alone.
  float raw;
  // Inclusive clamp of the texel coordinates, applied when both texture window masks are 0. It
  // also holds back the neighbour texels of the filtered path, which could otherwise come from
  // outside the primitive's own texture area.
  float lim[4];  // u min, v min, u max, v max
  // Read by kGlTexFs when u_semimode is 4, and then just for texels with bit 15 set. 1 halves the
  // source and keeps half of the target, 4 quarters the source and keeps the whole target, and the
  // other non-zero values keep both whole.
  float semi;    // 0 opaque, else mode + 1
  float q;       // perspective weight, 0 affine
};
// Twenty floats of 4 bytes, in the order of attribute locations 0 to 9 of kGlTexVs.
static_assert(sizeof(GlTexVertex) == 80, "textured vertex layout");

// With inclusive corners the width is x1 - x0 + 1, so all zeros would still be one pixel; an empty
// rectangle is therefore told by valid, not by its corners.
struct GlRect {
  int32_t x0, y0, x1, y1;  // inclusive
  bool valid;
};

struct GlUploadRect {
  int32_t x0, y0, x1, y1;  // inclusive, x1 <= 1023, y1 <= 511
  int32_t in_use;
};

// Uniform locations of the geometry and textured programs share one layout for the stretch.
struct GlStretchUniforms {
  // The locations are looked up per program, so a set belongs to the program it came from and
  // cannot be used with another, although the uniform names are the same.
  GLint xscale, xcenter, xoff, xhalf, shift;
};

// Uniform locations of the present and blend programs.
struct GlPresentUniforms {
  // A driver may drop a uniform that a variant does not use and report -1 for it; GL ignores a
  // write to location -1, so one code path can set the whole group for any variant.
  GLint tex, uv_rect, tex_size, sharp_scale, scanline, scan_strength, scan_lines, scan_scale;
};
// uv_rect belongs to the vertex shader kGlFullscreenVs, the rest to kGlBlendFs. The four scanline
// locations have the same meaning as in GlPresentUniforms because both fragment shaders include
// the same step.
struct GlBlendUniforms {
  GLint prev, curr, alpha, mode, uv_rect, scanline, scan_strength, scan_lines, scan_scale;
};

struct GlWideSlot {
  GLuint fbo, tex, rb;
  int32_t base;  // display buffer's VRAM x, kGlNoBase when free
};
// Base 0 is a real display position, so zero cannot mark a free slot. This value lies far outside
// 0..1023 and, unlike the lowest int32_t, can be negated without overflow.
constexpr int32_t kGlNoBase = -0x7FFFFFFF;

// The initial values describe a backend without a context: 0 is GL's name for no object and -1 is
// the location GL ignores. Object names and locations are valid just for the context that made
// them, so they must not outlive it.
struct GlBackendState {
  SDL_Window* window = nullptr;
  SDL_GLContext ctx = nullptr;
  int32_t requested_scale = 1;
  // The VRAM targets measure 1024 x 512 times this value: scale 4 gives 4096 x 2048, and VRAM
  // pixel (10, 20) covers the block starting at (40, 80).
  int32_t scale = 1;
  bool raster_ok = false;
  bool cpu_auth_dual = false;
  uint16_t* vram = nullptr;
  // At 4 bytes per pixel that is 2,097,152 bytes.
  uint8_t* conv = nullptr;  // 1024 x 512 RGBA8
  int32_t swap_interval = 1;

  // Programs and their uniforms.
  GLuint prog_present = 0, prog_blend = 0, prog_geom = 0, prog_tex = 0, prog_blit = 0,
         prog_pack = 0, prog_stencil = 0;
  // The present program in its variants [sampling mode][scanlines]: software OpenGL runs
  // every branch of a shader for every pixel, so each variant carries only the steps its
  // picture uses. prog_present and pres_u are the plain one, [0][0].
  GLuint prog_present_v[3][2] = {};
  // Indexed like prog_present_v. A location found in one variant means nothing in another, so
  // program and locations have to be picked with the same pair of indices.
  GlPresentUniforms pres_uv[3][2] = {};
  GlStretchUniforms geom_u{}, tex_u{};
  GlPresentUniforms pres_u{};
  GlBlendUniforms blend_u{};
  GLint tex_vram = -1, tex_twin = -1, tex_maskset = -1, tex_filter = -1, tex_semimode = -1,
        tex_semipass = -1;
  GLint blit_src = -1, blit_div = -1, blit_off = -1, blit_stp = -1, blit_maskset = -1,
        blit_shift = -1;
  GLint pack_hr = -1, pack_scale = -1;
  GLint stencil_src = -1;

  // Targets.
  GLuint hr_tex = 0, hr_fbo = 0, hr_rb = 0;
  GLuint raw_tex = 0, raw_fbo = 0;
  GLuint up_tex = 0;
  GLuint scratch_tex = 0, scratch_fbo = 0;
  GLuint present_tex = 0;
  int32_t present_w = 0, present_h = 0;
  GLuint blend_tex[2] = {0, 0};
  GLuint blend_fbo[2] = {0, 0};
  GLuint hold_tex = 0, hold_fbo = 0;
  int32_t hold_w = 0, hold_h = 0;
  GLuint bezel_tex = 0;
  GLuint osd_tex = 0;
  int32_t osd_w = 0, osd_h = 0;
  // A core-profile draw needs a bound vertex array even when its shader, like kGlPlainVs, reads no
  // attributes.
  GLuint vao_flat = 0, vbo_flat = 0, vao_tex = 0, vbo_tex = 0, vao_blit = 0, vbo_blit = 0,
         vao_empty = 0;

  // Coherence.
  bool gpu_dirty = false;
  GlUploadRect up[kGlUploadMax] = {};
  int32_t up_count = 0;
  GlRect pack = {0, 0, 0, 0, false};
  // One bit stands for a tile of 16 x 16 VRAM pixels and one element for a row of tiles. Pixel
  // (700, 300) belongs to column 43 of row 18.
  uint64_t present_dirty[kGlTileRows] = {};
  bool d24_flag = false;
  GlRect d24_band = {0, 0, 0, 0, false};
  bool stencil_stale = false;

  // Presenter state that the coherence rules reset.
  int32_t last_present_path = -1;       // -1 none
  int32_t last_rect[4] = {0, 0, 0, 0};  // x, y, w, h (wide: base x, y, W, h)
  int32_t forced_full_presents = 0;
  int32_t hold_kind = 0;  // 0 none, 1 copy of the window, 2 copy of the source
  bool hold_forced43 = false, hold_linear = false;

  // Render state (copies of what the software rasteriser also holds).
  int32_t semi_on = 0, semi_mode = 0;
  int32_t mask_set = 0, mask_check = 0;
  // Masks and offsets count in steps of 8 texels. The shader replaces the masked bits of a
  // coordinate by those of the offset: mask 3 and offset 1 turn u 29 into (29 & ~24) | 8 = 13.
  // With both masks 0 the window has no effect.
  int32_t tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
  // 128 is the neutral value, about half of the 8-bit range, because the shader doubles the
  // product of texel and colour.
  int32_t mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
  int32_t filter = 0;
  // Inclusive corners, so the initial area is the full 1024 x 512 VRAM.
  int32_t area_x1 = 0, area_y1 = 0, area_x2 = 1023, area_y2 = 511;
  bool precise_valid = false;
  float precise[6] = {};
  bool persp_valid = false;
  float persp_q[3] = {};

  // Flat batch.
  int32_t flat_n = 0;
  // A batch goes out in one draw under one blend mode and mask rule. These fields describe the
  // vertices already queued, which can differ from the current render state; a primitive that
  // needs other values cannot join the batch.
  int32_t flat_semi = -1;
  int32_t flat_maskset = 0;

  // Textured batch.
  int32_t tex_n = 0;
  int32_t tex_key = -1, tex_bmaskset = 0, tex_bfilter = 0, tex_gate = 0;
  // The texture window is a uniform, u_twin, and so the same for the whole draw. This copy belongs
  // to the queued vertices, while the tw_ fields above follow the latest setting.
  int32_t tex_btw[4] = {0, 0, 0, 0};

  // Wide targets.
  int32_t wide_w = 0, wide_off = 0;
  GlWideSlot wide[kGlWideSlots] = {};
  int32_t wide_cur = -1;  // slot index or -1
  int32_t wide_cur_base = 0;
  bool wide_fast = true;
  bool wide_suppress = false;
  int32_t ws_ablate = 0;
  uint32_t bd_stretched_draws = 0, bd_prims = 0;

  // Counters.
  uint64_t tex_batches = 0, tex_breaks[6] = {}, tex_full = 0;
  uint64_t prims = 0, tex_prims = 0;
  uint64_t dirty_marks = 0;
  uint64_t present_skips = 0, swaps = 0;  // counted by the presenter
  uint64_t perf_flushes = 0, perf_rects = 0, perf_pixels = 0, perf_conv_ticks = 0,
           perf_upload_ticks = 0, perf_blit_ticks = 0;
};
extern GlBackendState g_gl;
extern GlFlatVertex g_gl_flat[kGlBatchMax];
extern GlTexVertex g_gl_tex[kGlBatchMax];

// ---- gl_context.cpp ----
GLuint gl_build_program_ex(const char* vs, const char* fs, bool dual_source);
void gl_restore_state(void);  // the neutral state every draw leaves behind
void gl_bind_colour_target(void);

// ---- gl_coherence.cpp ----
void gl_coh_record(int kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Takes inclusive corners, whereas gl_up_add_transfer takes a size: 16 x 8 pixels at (32, 40) are
// the corners 32, 40, 47, 47.
void gl_up_add(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_up_add_transfer(int32_t x, int32_t y, int32_t w, int32_t h);
void gl_flush_cpu_upload(void);
void gl_pack_grow(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_pack_flush(void);
void gl_mark_present_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_present_invalidate(void);
void gl_depth24_upload_policy(void);
bool gl_depth24_skip_transfer(int32_t x, int32_t y, int32_t w, int32_t h);
void gl_coherence_reset(void);

void gl_clear_present_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_clear_present_dirty_rows(int32_t row0, int32_t row1);  // 16-line rows, inclusive
bool gl_present_rows_dirty(int32_t row0, int32_t row1);

// ---- gl_present.cpp ----
enum GlPresentPath {
  // The same value last_present_path starts with, so the first present matches no earlier path.
  GL_PATH_NONE = -1,
  GL_PATH_VRAM = 0,
  GL_PATH_WIDE = 1,
  GL_PATH_CPU = 2,
  GL_PATH_BLANK = 3,
  GL_PATH_BLEND = 4,
};
void gl_present_lookup_uniforms(void);
void gl_present_forget(void);  // at shutdown: every presenter object belongs to the old context
void gl_window_size(int32_t* ww, int32_t* wh);
void gl_present_clear_window(int32_t ww, int32_t wh);
void gl_present_draw_bezel(int32_t ww, int32_t wh, int32_t dx, int32_t dy, int32_t dw, int32_t dh);
// Takes locations instead of a program because the present and blend programs each have their own
// set. GL writes uniforms to the program in use, so the owner of these locations must be current.
void gl_present_set_scanlines(GLint on, GLint strength, GLint lines, GLint scale, float tex_lines,
                              float viewport_h, float source_h);
void gl_hold_from_source(GLuint src_fbo, int32_t x, int32_t y, int32_t w, int32_t h, bool forced43,
                         bool linear);

// ---- gl_blend.cpp ----
void gl_blend_drop(void);
bool gl_blend_active(void);  // context, enabled, not suspended
// Captures the source rectangle (VRAM pixels) for blending -> true when taken.
bool gl_blend_capture(GLuint src_fbo, int32_t x, int32_t y, int32_t w, int32_t h, bool linear,
                      bool forced43, int32_t path);
void gl_blend_present_interval(void);
void gl_blend_forget(void);

// ---- gl_osd.cpp ----
void gl_swap_with_osd(void);
void gl_draw_osd_image(const uint32_t* pixels, int32_t iw, int32_t ih, int32_t dw, int32_t dh,
                       int32_t x, int32_t y, int32_t ww, int32_t wh);

// ---- gl_diag.cpp ----
void gl_pres_record(int32_t path, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t vx,
                    int32_t vy, int32_t vw, int32_t vh);
void gl_publish_backdrop_stats(void);

// ---- gl_draw.cpp ----
void gl_draw_batches(void);  // flat then textured, whichever is pending
void gl_flush_flat(void);
// The mode is one less than the semi field of a textured vertex, where 0 already means opaque;
// here -1 has that role, as in flat_semi.
void gl_set_blend_mode(int32_t mode);  // -1 off
void gl_set_mask_rules(int32_t mask_set, int32_t mask_check);
void gl_set_bit15_rule(int32_t mask_check);
void gl_set_area_scissor(void);
void gl_mark_prim_dirty(const float* xs, const float* ys, int32_t n);
void gl_render_state_reset(void);
void gl_rebuild_stencil_if_stale(void);
// The corners are VRAM pixels, as kGlBlitVs expects; 0, 0, 1024, 512 covers the whole target at
// any scale.
void gl_full_quad(float x0, float y0, float x1, float y1);  // blit vertices, drawn

// ---- gl_textured.cpp ----
void gl_flush_textured(void);

// ---- gl_wide.cpp ----
void gl_wide_release_all(void);
void gl_wide_reset(void);
int32_t gl_wide_slot_for(int32_t base);  // -1 none
void gl_wide_fast_copy(int32_t slot);    // the centre from the colour target, before use
void gl_wide_flat_redraw(void);
void gl_wide_line_redraw(const GlFlatVertex* v, int32_t n);
void gl_wide_tex_redraw_begin(bool* skip);
void gl_wide_tex_redraw_end(void);
int32_t gl_wide_tex_gate(const int32_t* xs);
bool gl_wide_flat_rect_covers(int32_t x, int32_t w);
void gl_wide_full_width_rect(int32_t y, int32_t h, uint16_t colour);
void gl_wide_stencil_rebuild(void);
// Uniform values stay in a program after the draw, so a stretch set for a wide target would also
// bend later draws into the colour target. Pair it with gl_wide_end, with the same locations and
// program.
void gl_wide_begin(float xshift, const GlStretchUniforms& u, GLuint prog);
void gl_wide_end(const GlStretchUniforms& u, GLuint prog);
void gl_wide_set_stretch(const GlStretchUniforms& u, int32_t gate);

// ---- Backend operations (the table is in gl_table.cpp) ----
void glb_init(uint16_t* vram);
void glb_set_scale(int32_t n);
int32_t glb_scale(void);
void glb_set_texture_filter(int32_t on);
int32_t glb_texture_filter(void);
void glb_set_semi_transparency(int32_t enabled, int32_t mode);
void glb_set_mask_bits(int32_t set, int32_t check);
void glb_set_texture_window(uint32_t value);
void glb_set_color_modulation(int32_t r, int32_t g, int32_t b, int32_t raw);
void glb_set_precise_triangle(int32_t valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2);
// The draw calls have no parameter for the weights, so they have to be set before the triangle
// they belong to. A weight of 0 makes the vertex shader fall back to affine texturing.
void glb_set_perspective_triangle(int32_t valid, float q0, float q1, float q2);
void glb_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void glb_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void glb_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            uint16_t colour);
void glb_draw_gouraud_triangle(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                               uint16_t c1, int32_t x2, int32_t y2, uint16_t c2);
void glb_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                                int32_t page);
// The vertex colours are 32-bit here, while the untextured Gouraud calls take 16-bit VRAM colours;
// the two forms are not interchangeable.
void glb_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                       int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                       int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                       int32_t clut_x, int32_t clut_y, int32_t page, int32_t raw);
void glb_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour);
void glb_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                            int32_t clut_x, int32_t clut_y, int32_t page);
void glb_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                   int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                   int32_t clut_y, int32_t page);
void glb_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour);
void glb_draw_shaded_line(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1);
int32_t glb_render_display(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w,
                           int32_t h);
int32_t glb_render_display_hires(uint32_t* dst, int32_t stride, int32_t x, int32_t y, int32_t w,
                                 int32_t h);
void glb_vram_write(int32_t x, int32_t y, uint16_t value);
uint16_t glb_vram_read(int32_t x, int32_t y);
void glb_vram_transfer_in(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* src);
void glb_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* dst);
// Takes inclusive corners, unlike the rectangle calls with their width and height: a 320 x 240
// area at the origin is 0, 0, 319, 239.
void glb_set_draw_area(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void glb_get_draw_area(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
void glb_set_draw_offset(int32_t x, int32_t y);
void glb_wide_configure(int32_t wide_width, int32_t offset);
void* glb_wide_set_target(int32_t base);
void glb_wide_disable_target(void);
void glb_wide_clear(int32_t base, int32_t y, int32_t h, uint16_t colour);
void glb_wide_clear_margins(int32_t base, int32_t y, int32_t h, uint16_t colour, int32_t sides);
int32_t glb_render_wide_display(uint32_t* dst, int32_t stride, int32_t base, int32_t y, int32_t h);
int32_t glb_wide_dump_full(uint32_t* dst, int32_t capacity, uint32_t* out_w, uint32_t* out_h,
                           int32_t base);

// Set by tests to make the next context creation end in the pipeline failure.
extern int32_t g_gl_force_pipeline_failure;
