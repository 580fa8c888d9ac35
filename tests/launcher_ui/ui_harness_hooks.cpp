// ImGui's test-engine hooks, as psx_imgui_te calls them: every item a frame submits is kept
// with its rectangle, label and state; a frame's end makes them the last frame's. Context hooks
// mark the frames, serve run_loop's script between frames, read the drawn text and read back
// screenshots. Every context made in a harness program is watched: the link wraps
// ImGui::CreateContext.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ui_harness_internal.h"

namespace uih {

HarnessState g_harness;

namespace {

HarnessState& s = g_harness;

bool watched(ImGuiContext* ctx) {
  return ctx && ctx == s.ctx;
}

// Reads the finished frame back before it is presented: the foreground list is drawn last.
void read_back(const ImDrawList*, const ImDrawCmd*) {
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  const int w = vp[2], h = vp[3];
  if (w <= 0 || h <= 0) return;
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  Image& img = s.shot;
  img.width = w;
  img.height = h;
  img.rgba.resize(px.size());
  const size_t row = size_t(w) * 4;
  for (int y = 0; y < h; ++y) std::memcpy(img.rgba.data() + size_t(y) * row, px.data() + size_t(h - 1 - y) * row, row);
  s.shot_ready = true;
}

void push_close_request() {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
  e.window.windowID = s.window_id;
  SDL_PushEvent(&e);
}

bool record_shell_open(ImGuiContext*, const char* path) {
  g_harness.opened.emplace_back(path ? path : "");
  return true;
}

void on_new_frame(ImGuiContext* ctx, ImGuiContextHook*) {
  if (!watched(ctx)) return;
  s.building.clear();
  // Set each frame: the back end's own hook is put in place when it starts.
  if (s.record_shell) ctx->PlatformIO.Platform_OpenInShellFn = record_shell_open;
  // Before ImGui adds the step to its clock.
  if (s.frame_time > 0.0f) ctx->IO.DeltaTime = s.frame_time;
  const ImGuiViewport* vp = ctx->Viewports.Size > 0 ? ctx->Viewports[0] : nullptr;
  if (vp && vp->PlatformHandle) s.window_id = SDL_WindowID(intptr_t(vp->PlatformHandle));
  if (!s.looping || s.frames < 1) return;
  bool script_done;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    script_done = s.script_done;
  }
  if (script_done) {
    push_close_request();
    return;
  }
  serve_script();
}

void on_render_post(ImGuiContext* ctx, ImGuiContextHook*) {
  if (!watched(ctx)) return;
  if (s.capture_text)
    read_frame_text(ctx, &s.last_text);
  else
    s.last_text.clear();
}

void on_end_frame_pre(ImGuiContext* ctx, ImGuiContextHook*) {
  if (!watched(ctx) || !s.shot_wanted) return;
  s.shot_wanted = false;
  ImGui::GetForegroundDrawList()->AddCallback(read_back, nullptr);
}

void on_end_frame_post(ImGuiContext* ctx, ImGuiContextHook*) {
  if (!watched(ctx)) return;
  s.last.swap(s.building);
  s.building.clear();
  s.nav_id = ctx->NavId;
  s.active_id = ctx->ActiveId;
  s.fb_scale = ctx->IO.DisplayFramebufferScale.x > 0.0f ? ctx->IO.DisplayFramebufferScale.x : 1.0f;
  ++s.frames;
}

void on_shutdown(ImGuiContext* ctx, ImGuiContextHook*) {
  if (watched(ctx)) s.ctx = nullptr;
}

void add_hook(ImGuiContext* ctx, ImGuiContextHookType type, ImGuiContextHookCallback fn) {
  ImGuiContextHook hook;
  hook.Type = type;
  hook.Callback = fn;
  ImGui::AddContextHook(ctx, &hook);
}

}  // namespace

void serve_script() {
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    s.turn = Turn::Script;
    s.cv.notify_all();
    s.cv.wait(lock, [] { return s.turn == Turn::Main; });
    if (!s.pending) return;
    std::function<void()> fn = std::move(s.pending);
    s.pending = nullptr;
    lock.unlock();
    fn();
    lock.lock();
  }
}

void watch_context(ImGuiContext* ctx) {
  if (!ctx) return;
  s.ctx = ctx;
  s.building.clear();
  s.last.clear();
  s.last_text.clear();
  s.record_shell = false;
  s.opened.clear();
  s.nav_id = s.active_id = 0;
  s.frames = 0;
  s.shot_wanted = s.shot_ready = false;
  ctx->TestEngineHookItems = true;
  ctx->TestEngine = &s;
  add_hook(ctx, ImGuiContextHookType_NewFramePre, on_new_frame);
  add_hook(ctx, ImGuiContextHookType_EndFramePre, on_end_frame_pre);
  add_hook(ctx, ImGuiContextHookType_EndFramePost, on_end_frame_post);
  add_hook(ctx, ImGuiContextHookType_RenderPost, on_render_post);
  add_hook(ctx, ImGuiContextHookType_Shutdown, on_shutdown);
}

}  // namespace uih

using uih::g_harness;

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* item_data) {
  if (ctx != g_harness.ctx || id == 0) return;
  uih::Item it;
  it.found = true;
  it.id = id;
  const ImRect r = item_data ? item_data->Rect : bb;
  it.x0 = r.Min.x, it.y0 = r.Min.y, it.x1 = r.Max.x, it.y1 = r.Max.y;
  // The navigation rectangle is the one the widget tests the pointer against.
  const ImRect hit = item_data ? item_data->NavRect : bb;
  it.hx0 = hit.Min.x, it.hy0 = hit.Min.y, it.hx1 = hit.Max.x, it.hy1 = hit.Max.y;
  const ImGuiWindow* w = ctx->CurrentWindow;
  if (w) {
    it.window = w->Name ? w->Name : "";
    it.seed = w->IDStack.Size > 0 ? w->IDStack.back() : 0;
    // A window appearing is laid out unseen on its first frame.
    it.visible = !w->Hidden && r.Overlaps(w->ClipRect);
  }
  if (item_data) {
    it.item_flags = item_data->ItemFlags;
    it.status_flags = item_data->StatusFlags;
    it.disabled = (item_data->ItemFlags & ImGuiItemFlags_Disabled) != 0;
  }
  g_harness.building.push_back(std::move(it));
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
  if (ctx != g_harness.ctx || id == 0) return;
  uih::Item* it = nullptr;
  for (size_t i = g_harness.building.size(); i-- > 0;)
    if (g_harness.building[i].id == id) {
      it = &g_harness.building[i];
      break;
    }
  if (!it) return;
  it->label = label ? label : "";
  const char* end = ImGui::FindRenderedTextEnd(it->label.c_str());
  it->text.assign(it->label.c_str(), size_t(end - it->label.c_str()));
  it->status_flags |= flags;
  it->checkable = (flags & ImGuiItemStatusFlags_Checkable) != 0;
  it->checked = (flags & ImGuiItemStatusFlags_Checked) != 0;
  it->openable = (flags & ImGuiItemStatusFlags_Openable) != 0;
  it->open = (flags & ImGuiItemStatusFlags_Opened) != 0;
  it->inputable = (flags & ImGuiItemStatusFlags_Inputable) != 0;
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  std::fputs("[imgui] ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext* ctx, ImGuiID id) {
  if (ctx != g_harness.ctx) return nullptr;
  for (const auto* list : {&g_harness.building, &g_harness.last})
    for (const uih::Item& it : *list)
      if (it.id == id && !it.label.empty()) return it.label.c_str();
  return nullptr;
}

// The link sends every ImGui::CreateContext call of a harness program here
// (-Wl,--wrap=_ZN5ImGui13CreateContextEP11ImFontAtlas), so the context the code under test
// makes is watched without its help.
extern "C" ImGuiContext* __real__ZN5ImGui13CreateContextEP11ImFontAtlas(ImFontAtlas* atlas);
extern "C" ImGuiContext* __wrap__ZN5ImGui13CreateContextEP11ImFontAtlas(ImFontAtlas* atlas) {
  ImGuiContext* ctx = __real__ZN5ImGui13CreateContextEP11ImFontAtlas(atlas);
  uih::watch_context(ctx);
  return ctx;
}
