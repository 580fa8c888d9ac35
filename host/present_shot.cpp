/*
 * Passes one screenshot request at a time from a requester to the presenter and carries the
 * outcome back. A request stores a path and a target under a mutex; the presenter takes both in
 * one step, which empties the slot, then stores a success flag and advances a counter. A requester
 * reads the counter before asking, since a value read afterwards may already include its own
 * completion. The PNG writer shares none of this state.
 */
#include "host/present_shot.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/cmdline.h"
#include "host/game_window.h"
#include "render/gl_png.h"

namespace {

std::mutex s_present_shot_mtx;
char s_present_shot_path[PRESENT_SHOT_PATH_MAX + 1];
int s_present_shot_target = PRESENT_SHOT_NONE;  // PRESENT_SHOT_NONE: nothing pending
std::atomic<int32_t> s_present_shot_ok{0};
std::atomic<uint32_t> s_present_shot_seq{0};

// Needs a cap of at least 1, since cap - 1 would wrap at 0. A cap of 4 turns "abcdef" into "abc".
void copy_cut(char* dst, size_t cap, const char* src) {
  const size_t n = std::min(std::strlen(src), cap - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// A request made before the presenter takes the previous one replaces it, path and target
// together.
int ask(const char* path, int target) {
  if (!path || !path[0] || g_headless || g_vk_active) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  copy_cut(s_present_shot_path, sizeof s_present_shot_path, path);
  s_present_shot_target = target;
  return 1;
}

}  // namespace

int present_shot_request(const char* path) { return ask(path, PRESENT_SHOT_IN_FOLDER); }

int present_shot_request_file(const char* path) {
  if (path && std::strlen(path) > size_t(PRESENT_SHOT_PATH_MAX)) return 0;
  return ask(path, PRESENT_SHOT_OWN_FILE);
}

int present_shot_take(char* buf, int size) {
  if (!buf || size <= 0) return PRESENT_SHOT_NONE;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  const int target = s_present_shot_target;
  if (target == PRESENT_SHOT_NONE) return PRESENT_SHOT_NONE;
  copy_cut(buf, size_t(size), s_present_shot_path);
  s_present_shot_target = PRESENT_SHOT_NONE;
  return target;
}

void present_shot_done(int ok) {
  // The flag first, then the counter: a requester that sees the counter move sees its flag.
  s_present_shot_ok.store(ok ? 1 : 0, std::memory_order_relaxed);
  s_present_shot_seq.fetch_add(1, std::memory_order_release);
}

uint32_t present_shot_seq(void) {
  return s_present_shot_seq.load(std::memory_order_acquire);
}
int present_shot_ok(void) {
  return s_present_shot_ok.load(std::memory_order_relaxed);
}

int png_write_rgb(FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height) {
  if (!f || !rgb || width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return 0;
  std::vector<uint8_t> file;
  if (!gl_png_encode(rgb, int32_t(width), int32_t(height), &file)) return 0;
  if (std::fwrite(file.data(), 1, file.size(), f) != file.size()) return 0;
  return std::fflush(f) == 0 ? 1 : 0;
}
