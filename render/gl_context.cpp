// OpenGL backend: the context on the front end's window, the entry points resolved by name,
// the programs, the VRAM targets and the backend table.
//
// States: no context -> context (made current, swap interval applied) -> pipeline ready
// (raster_ok) or pipeline failed (context destroyed, raster_ok false). Shutdown returns to no
// context. The scale is taken from the requested one only when a context is made, so every
// target keeps one size for the life of the context. Without raster_ok every drawing
// operation is the software rasteriser's alone, on the CPU copy of VRAM.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "render/gl_backend.h"
#include "render/gl_shaders.h"
#include "render/gl_state.h"
#include "render/sw_backend.h"

// Entry points for the GL functions looked up by name. They may be called only after resolve_procs
// has succeeded on a current context.
GlProcs g_glp;
// State shared by the renderer's files: context, object names, coherence bookkeeping and the
// pointer to the CPU copy of VRAM.
GlBackendState g_gl;
// Vertices wait in these two arrays until the batches are drawn; flat_n and tex_n in g_gl count
// the filled entries.
GlFlatVertex g_gl_flat[kGlBatchMax];
GlTexVertex g_gl_tex[kGlBatchMax];
// Any nonzero value sends gl_renderer_init_context down its failure path, so the software fallback
// can be exercised on a machine where GL works.
int32_t g_gl_force_pipeline_failure = 0;

// ---- Programs ----

static GLuint compile_shader(GLenum type, const char* src) {
  GLuint sh = g_glp.CreateShader(type);
  g_glp.ShaderSource(sh, 1, &src, nullptr);
  g_glp.CompileShader(sh);
  GLint ok = 0;
  g_glp.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {0};
    g_glp.GetShaderInfoLog(sh, sizeof log, nullptr, log);
    fprintf(stderr, "psxtrelvik: GL shader compile failed: %s\n", log);
    g_glp.DeleteShader(sh);
    return 0;
  }
  return sh;
}

// Compiles both stages before testing either, so one run reports the errors of both. Returns 0 on
// any failure.
GLuint gl_build_program_ex(const char* vs, const char* fs, bool dual_source) {
  const GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
  const GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs);
  if (!v || !f) {
    if (v) g_glp.DeleteShader(v);
    if (f) g_glp.DeleteShader(f);
    return 0;
  }
  GLuint p = g_glp.CreateProgram();
  g_glp.AttachShader(p, v);
  g_glp.AttachShader(p, f);
  // Both outputs go to colour attachment 0, as index 0 and index 1, so the blend stage can use the
  // second as a factor. The bindings take effect only at link time and must come before it.
  if (dual_source) {
    g_glp.BindFragDataLocationIndexed(p, 0, 0, "frag");
    g_glp.BindFragDataLocationIndexed(p, 0, 1, "blend_factor");
  }
  g_glp.LinkProgram(p);
  // The program keeps attached shaders alive, so deleting them here only gives up our own
  // reference.
  g_glp.DeleteShader(v);
  g_glp.DeleteShader(f);
  GLint ok = 0;
  g_glp.GetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {0};
    g_glp.GetProgramInfoLog(p, sizeof log, nullptr, log);
    fprintf(stderr, "psxtrelvik: GL program link failed: %s\n", log);
    return 0;
  }
  return p;
}

// A uniform the driver has optimised away yields -1, and setting location -1 is silently ignored,
// so the results need no check.
static void lookup_stretch(GLuint p, GlStretchUniforms* u) {
  u->xscale = g_glp.GetUniformLocation(p, "u_xscale");
  u->xcenter = g_glp.GetUniformLocation(p, "u_xcenter");
  u->xoff = g_glp.GetUniformLocation(p, "u_xoff");
  u->xhalf = g_glp.GetUniformLocation(p, "u_xhalf");
  u->shift = g_glp.GetUniformLocation(p, "u_shift");
}

// Loads the starting values of the horizontal stretch: scale 1 with no centre or offset. The
// program stays in use on return, and lookup_uniforms relies on that.
static void init_stretch(GLuint p, const GlStretchUniforms& u, float shift) {
  g_glp.UseProgram(p);
  g_glp.Uniform1f(u.xscale, 1.0f);
  g_glp.Uniform1f(u.xcenter, 0.0f);
  g_glp.Uniform1f(u.xoff, 0.0f);
  g_glp.Uniform1f(u.xhalf, 512.0f);
  g_glp.Uniform1f(u.shift, shift);
}

// ---- Neutral state ----

void gl_restore_state(void) {
  glDisable(GL_BLEND);
  g_glp.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  g_glp.BlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilMask(0xFF);
  g_glp.UseProgram(0);
  g_glp.BindVertexArray(0);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Binds the scaled VRAM target with a viewport over all of it. Scissor rectangles used with it
// must therefore be multiplied by the scale.
void gl_bind_colour_target(void) {
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
  glViewport(0, 0, kGlVramW * g_gl.scale, kGlVramH * g_gl.scale);
}

// ---- Targets ----

static GLuint make_texture(GLint internal, int32_t w, int32_t h, GLenum format, GLenum type) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // The default minifying filter expects mipmaps and would leave a single-level texture
  // incomplete. Integer textures such as the raw mirror also cannot be filtered linearly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (w > 0 && h > 0) glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// Checks whichever framebuffer is bound at the moment, so it has to follow the attachments
// directly.
static bool fbo_complete(void) {
  const GLenum st = g_glp.CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (st == GL_FRAMEBUFFER_COMPLETE) return true;
  fprintf(stderr, "psxtrelvik: GL FBO incomplete (0x%X)\n", (unsigned)st);
  return false;
}

// Creates the VRAM targets. Colour target, scratch copy and depth-stencil buffer are at the
// internal scale; the upload texture and raw mirror stay at VRAM size. On failure it returns with
// objects half made, and the caller destroys the context, which frees them.
static bool make_targets(void) {
  const int32_t S = g_gl.scale;
  g_gl.hr_tex = make_texture(GL_RGBA8, kGlVramW * S, kGlVramH * S, GL_RGBA, GL_UNSIGNED_BYTE);
  g_gl.scratch_tex = make_texture(GL_RGBA8, kGlVramW * S, kGlVramH * S, GL_RGBA, GL_UNSIGNED_BYTE);
  g_gl.up_tex = make_texture(GL_RGBA8, kGlVramW, kGlVramH, GL_RGBA, GL_UNSIGNED_BYTE);
  // Holds the 16-bit words as integers, so they come back bit for bit on read-back, with no colour
  // conversion.
  g_gl.raw_tex = make_texture(GL_R16UI, kGlVramW, kGlVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  g_glp.GenRenderbuffers(1, &g_gl.hr_rb);
  g_glp.BindRenderbuffer(GL_RENDERBUFFER, g_gl.hr_rb);
  g_glp.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kGlVramW * S, kGlVramH * S);
  g_glp.BindRenderbuffer(GL_RENDERBUFFER, 0);

  g_glp.GenFramebuffers(1, &g_gl.hr_fbo);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
  g_glp.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_gl.hr_tex, 0);
  g_glp.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                g_gl.hr_rb);
  if (!fbo_complete()) return false;
  g_glp.GenFramebuffers(1, &g_gl.raw_fbo);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.raw_fbo);
  g_glp.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_gl.raw_tex, 0);
  if (!fbo_complete()) return false;
  g_glp.GenFramebuffers(1, &g_gl.scratch_fbo);
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.scratch_fbo);
  g_glp.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_gl.scratch_tex,
                             0);
  if (!fbo_complete()) return false;
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

// Records the vertex layouts. An attribute pointer captures the buffer bound at that moment, so
// each buffer is bound before its pointers are set. Strides and offsets are literal numbers and
// must change together with the vertex structures.
static void make_vertex_arrays(void) {
  g_glp.GenVertexArrays(1, &g_gl.vao_flat);
  g_glp.GenBuffers(1, &g_gl.vbo_flat);
  g_glp.BindVertexArray(g_gl.vao_flat);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo_flat);
  // 24 bytes a vertex: two floats at offset 0 and four at offset 8.
  g_glp.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, (const void*)0);
  g_glp.VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, (const void*)8);
  g_glp.EnableVertexAttribArray(0);
  g_glp.EnableVertexAttribArray(1);

  g_glp.GenVertexArrays(1, &g_gl.vao_tex);
  g_glp.GenBuffers(1, &g_gl.vbo_tex);
  g_glp.BindVertexArray(g_gl.vao_tex);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo_tex);
  // Component count and byte offset of each attribute. The ten entries lie back to back, the last
  // being one float at offset 76, which makes the stride 80.
  static const struct {
    GLint n;
    int32_t off;
  } attrs[10] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40},
                 {1, 48}, {1, 52}, {4, 56}, {1, 72}, {1, 76}};
  for (GLuint i = 0; i < 10; ++i) {
    g_glp.VertexAttribPointer(i, attrs[i].n, GL_FLOAT, GL_FALSE, 80,
                              (const void*)(uintptr_t)attrs[i].off);
    g_glp.EnableVertexAttribArray(i);
  }

  g_glp.GenVertexArrays(1, &g_gl.vao_blit);
  g_glp.GenBuffers(1, &g_gl.vbo_blit);
  g_glp.BindVertexArray(g_gl.vao_blit);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, g_gl.vbo_blit);
  g_glp.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, (const void*)0);
  g_glp.EnableVertexAttribArray(0);

  // Has no attributes. It serves the full-screen triangles drawn without a vertex buffer, since a
  // core profile refuses to draw with no vertex array bound.
  g_glp.GenVertexArrays(1, &g_gl.vao_empty);
  g_glp.BindVertexArray(0);
  g_glp.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Builds every program even after one has failed, so a single run prints all the logs, and
// succeeds only if all of them linked.
static bool build_programs(void) {
  bool present_ok = true;
  for (int sharp = 0; sharp < 3; ++sharp)
    for (int scan = 0; scan < 2; ++scan) {
      const std::string fs = gl_present_fs_source(sharp, scan != 0);
      g_gl.prog_present_v[sharp][scan] = gl_build_program_ex(kGlFullscreenVs, fs.c_str(), false);
      present_ok = present_ok && g_gl.prog_present_v[sharp][scan];
    }
  // Stands for the whole set of six present variants: it stays 0 if any one of them failed, and
  // the final test then fails too.
  g_gl.prog_present = present_ok ? g_gl.prog_present_v[0][0] : 0;
  g_gl.prog_blend = gl_build_program_ex(kGlFullscreenVs, kGlBlendFs, false);
  g_gl.prog_geom = gl_build_program_ex(kGlGeomVs, kGlGeomFs, false);
  // The only program with two colour outputs for dual-source blending.
  g_gl.prog_tex = gl_build_program_ex(kGlTexVs, kGlTexFs, true);
  g_gl.prog_blit = gl_build_program_ex(kGlBlitVs, kGlBlitFs, false);
  g_gl.prog_pack = gl_build_program_ex(kGlPlainVs, kGlPackFs, false);
  g_gl.prog_stencil = gl_build_program_ex(kGlPlainVs, kGlStencilFs, false);
  return g_gl.prog_present && g_gl.prog_blend && g_gl.prog_geom && g_gl.prog_tex &&
         g_gl.prog_blit && g_gl.prog_pack && g_gl.prog_stencil;
}

// Finds the uniform locations and sets the values that hold for the life of the context. They can
// be set once because the scale does not change while the context exists.
static void lookup_uniforms(void) {
  // Half a scaled pixel, measured in VRAM pixels, less 1/64: 0.484375 at scale 1 and 0.109375 at
  // scale 4.
  const float shift = 0.5f / (float)g_gl.scale - 1.0f / 64.0f;
  lookup_stretch(g_gl.prog_geom, &g_gl.geom_u);
  lookup_stretch(g_gl.prog_tex, &g_gl.tex_u);
  const GLuint t = g_gl.prog_tex;
  g_gl.tex_vram = g_glp.GetUniformLocation(t, "u_vram");
  g_gl.tex_twin = g_glp.GetUniformLocation(t, "u_twin");
  g_gl.tex_maskset = g_glp.GetUniformLocation(t, "u_maskset");
  g_gl.tex_filter = g_glp.GetUniformLocation(t, "u_filter");
  g_gl.tex_semimode = g_glp.GetUniformLocation(t, "u_semimode");
  g_gl.tex_semipass = g_glp.GetUniformLocation(t, "u_semipass");
  const GLuint b = g_gl.prog_blit;
  g_gl.blit_src = g_glp.GetUniformLocation(b, "u_src");
  g_gl.blit_div = g_glp.GetUniformLocation(b, "u_src_div");
  g_gl.blit_off = g_glp.GetUniformLocation(b, "u_src_off");
  g_gl.blit_stp = g_glp.GetUniformLocation(b, "u_stp_pass");
  g_gl.blit_maskset = g_glp.GetUniformLocation(b, "u_maskset");
  g_gl.blit_shift = g_glp.GetUniformLocation(b, "u_shift");
  g_gl.pack_hr = g_glp.GetUniformLocation(g_gl.prog_pack, "u_hr");
  g_gl.pack_scale = g_glp.GetUniformLocation(g_gl.prog_pack, "u_scale");
  g_gl.stencil_src = g_glp.GetUniformLocation(g_gl.prog_stencil, "u_src");

  init_stretch(g_gl.prog_geom, g_gl.geom_u, shift);
  init_stretch(g_gl.prog_tex, g_gl.tex_u, shift);
  // Applies to the textured program, which init_stretch has just left in use. Moving this line
  // elsewhere would set the value on another program.
  g_glp.Uniform1i(g_gl.tex_vram, 0);
  g_glp.UseProgram(g_gl.prog_blit);
  g_glp.Uniform1f(g_gl.blit_shift, shift);
  g_glp.Uniform1i(g_gl.blit_src, 0);
  g_glp.UseProgram(g_gl.prog_pack);
  g_glp.Uniform1i(g_gl.pack_hr, 0);
  g_glp.Uniform1i(g_gl.pack_scale, g_gl.scale);
  g_glp.UseProgram(g_gl.prog_stencil);
  g_glp.Uniform1i(g_gl.stencil_src, 0);
  g_glp.UseProgram(0);
}

// Looks up every name in GL_PROC_LIST and counts the hits. A single missing function fails the
// whole pipeline, so no later call needs a null check.
static bool resolve_procs(void) {
  int found = 0;
#define GL_PROC_RESOLVE(type, name)                                       \
  g_glp.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name)); \
  found += g_glp.name != nullptr;
  GL_PROC_LIST(GL_PROC_RESOLVE)
#undef GL_PROC_RESOLVE
  return found == kGlProcCount;
}

// Gives up on GL and leaves drawing to the software rasteriser. Destroying the context releases
// whatever GL objects had been made, so no step before it has to clean up. conv may still be null,
// which free accepts.
static void pipeline_failure(void) {
  fprintf(stderr, "psxtrelvik: GL pipeline init failed — falling back to software renderer\n");
  free(g_gl.conv);
  g_gl.conv = nullptr;
  if (g_gl.ctx) SDL_GL_DestroyContext(g_gl.ctx);
  g_gl.ctx = nullptr;
  g_gl.raster_ok = false;
}

// A negative interval asks for adaptive sync, which not every driver offers. If it is refused,
// ordinary sync is used and stored, so the getter reports what is really in force.
static void apply_swap_interval(void) {
  if (!SDL_GL_SetSwapInterval(g_gl.swap_interval) && g_gl.swap_interval < 0) {
    SDL_GL_SetSwapInterval(1);
    g_gl.swap_interval = 1;
  }
}

// SDL takes the window's pixel format from these, so they should be set before the window is
// created; gl_renderer_init_context sets them again for the context itself.
void gl_renderer_window_attributes(void) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// Returns 1 only when the whole pipeline is ready. The order is fixed: the context must be current
// before entry points are looked up, those come before any program, and the scale must be settled
// before the targets and uniforms that depend on it.
int gl_renderer_init_context(SDL_Window* window) {
  g_gl.window = window;
  g_gl.present_w = g_gl.present_h = 0;
  gl_renderer_window_attributes();
  g_gl.ctx = SDL_GL_CreateContext(window);
  if (!g_gl.ctx) {
    fprintf(stderr, "psxtrelvik: GL context creation failed (%s)\n", SDL_GetError());
    return 0;
  }
  if (!SDL_GL_MakeCurrent(window, g_gl.ctx)) {
    fprintf(stderr, "psxtrelvik: MakeCurrent failed (%s)\n", SDL_GetError());
    SDL_GL_DestroyContext(g_gl.ctx);
    g_gl.ctx = nullptr;
    return 0;
  }
  apply_swap_interval();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  const char* version = (const char*)glGetString(GL_VERSION);
  printf("psxtrelvik: OpenGL context created (%s)\n", version ? version : "?");
  fflush(stdout);

  if (!resolve_procs() || g_gl_force_pipeline_failure) {
    pipeline_failure();
    return 0;
  }
  g_gl.present_tex = make_texture(GL_RGBA8, 0, 0, GL_BGRA, GL_UNSIGNED_BYTE);
  // The only place where the requested scale takes effect; a later request waits for the next
  // context.
  g_gl.scale = g_gl.requested_scale;
  if (!build_programs()) {
    pipeline_failure();
    return 0;
  }
  // Names only: their storage is made at the first capture, when the size is known.
  for (GLuint& t : g_gl.blend_tex) t = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
  // Conversion space for the largest possible upload, the whole of VRAM at four bytes a pixel.
  g_gl.conv = (uint8_t*)malloc((size_t)kGlVramW * kGlVramH * 4);
  if (!g_gl.conv || !make_targets()) {
    pipeline_failure();
    return 0;
  }
  lookup_uniforms();
  gl_present_lookup_uniforms();
  make_vertex_arrays();
  g_glp.BindFramebuffer(GL_FRAMEBUFFER, g_gl.hr_fbo);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearStencil(0);
  glStencilMask(0xFF);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // The raw mirror needs no clear: the whole VRAM is queued for the first flush below.
  gl_restore_state();

  // Rectangles queued before the pipeline existed are thrown away here; the whole-VRAM rectangle
  // queued below covers them.
  gl_coherence_reset();
  gl_wide_reset();
  g_gl.raster_ok = true;
  // Whatever the CPU copy already holds, including anything drawn in software before now, reaches
  // the GPU with the first flush.
  gl_up_add(0, 0, kGlVramW - 1, kGlVramH - 1);
  if (g_gl.cpu_auth_dual)
    printf(
        "psxtrelvik: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, "
        "no FBO readback)\n",
        g_gl.scale);
  else
    printf(
        "psxtrelvik: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture "
        "window, GPU copy/upload)\n",
        g_gl.scale);
  fflush(stdout);
  return 1;
}

// May be called without a context; the clean-up of plain memory and flags then still runs.
void gl_renderer_shutdown(void) {
  if (g_gl.ctx) {
    // Pixels that exist only on the GPU are read back while the context is still alive, so the
    // software rasteriser can carry on from the same picture.
    gl_renderer_sync_cpu();
    gl_wide_release_all();
    SDL_GL_DestroyContext(g_gl.ctx);
    g_gl.ctx = nullptr;
  }
  free(g_gl.conv);
  g_gl.conv = nullptr;
  g_gl.raster_ok = false;
  g_gl.present_w = g_gl.present_h = 0;
  gl_present_forget();
  g_gl.d24_flag = false;
  g_gl.d24_band.valid = false;
  // Vertices still waiting in the batches are discarded, so none of them is drawn in a later
  // context.
  g_gl.flat_n = g_gl.tex_n = 0;
}

// The value is kept even without a context and applied when one is made.
void gl_renderer_set_swap_interval(int n) {
  g_gl.swap_interval = n;
  if (g_gl.ctx) apply_swap_interval();
}

int gl_renderer_swap_interval(void) {
  return g_gl.swap_interval;
}
int gl_renderer_raster_ok(void) {
  return g_gl.raster_ok ? 1 : 0;
}
int gl_renderer_has_context(void) {
  return g_gl.ctx ? 1 : 0;
}

const GpuRenderBackend* gl_backend_get(void) {
  return &GL_BACKEND;
}
