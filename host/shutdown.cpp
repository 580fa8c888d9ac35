#include "host/shutdown.h"

#include "debug/crash_trace.h"
#include "devices/memcard.h"
#include "debug/debug_server.h"
#include "host/cmdline.h"
#include "host/game_window.h"
#include "host/pad_input.h"
#include "host/psx_netplay.h"
#include "host/psx_sdl_audio.h"
#include "runtime/fntrace.h"
#include "runtime/psx_dispatch.h"
#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/psx_scheduler.h"
#include "state/psx_rewind.h"

void shutdown_print_game_native_calls(void) {
  std::printf("psxtrelvik: game unit: %llu native calls\n", static_cast<unsigned long long>(g_psx_game_native_calls));
  std::fflush(stdout);
}

void shutdown_runtime(void) {
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  memcard_flush_all();
  autocompile_shutdown();
  overlay_autocapture_shutdown();
  overlay_capture_wait_pending();
  overlay_capture_write_json();
  // The stream goes before the resampler's memory, so the audio callback cannot touch it.
  sdl_audio_shutdown();
  close_controller();
  debug_server_shutdown();
}

int shutdown_write_exit_trace(std::FILE* out, const CPUState* ctx) {
  if (!out || !ctx) return 0;
  const uint32_t sp = ctx->gpr[29];
  const uint64_t seq = g_fntrace_seq;
  const uint64_t n = g_fntrace_ring ? (seq < 128 ? seq : 128) : 0;
  std::fprintf(out,
               "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
               "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
               ctx->pc, ctx->gpr[31], sp, static_cast<unsigned long long>(seq));
  for (uint64_t s = seq - n; s < seq; ++s) {
    const FntraceRecord& r = g_fntrace_ring[s & (FNTRACE_RING_SIZE - 1)];
    std::fprintf(out,
                 "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                 static_cast<unsigned long long>(s), r.frame, r.pc, r.ra, r.sp, r.a0, r.a1, s + 1 < seq ? "," : "");
  }
  std::fputs("  ],\n  \"stack\": [\n", out);
  const uint32_t base = sp & ~3u;
  for (int d = -64; d <= 92; d += 4) {
    const uint32_t a = base + uint32_t(d);
    const uint32_t v = ctx->read_word ? ctx->read_word(a) : 0;
    std::fprintf(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", a, v, d < 92 ? "," : "");
  }
  std::fputs("  ]\n}\n", out);
  return 1;
}

void shutdown_write_exit_trace_file(const CPUState* ctx) {
  std::FILE* f = std::fopen("psx_cps_exit_trace.json", "wb");
  if (!f) return;
  shutdown_write_exit_trace(f, ctx);
  std::fclose(f);
}

int shutdown_normal_exit(const CPUState* ctx, const ShutdownSliceDiag& d) {
  shutdown_write_exit_trace_file(ctx);
  if (cmdline_env_switch("PSX_EXIT_HALT")) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "top-level dispatch returned PC=0x%08X (abnormal boot exit — inspect live)",
                  ctx->pc);
    psx_fatal_halt(reason);
  }
  std::printf("psxtrelvik runtime: execution completed, PC=0x%08X\n", ctx->pc);
  std::printf(
      "psxtrelvik runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
      "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
      static_cast<unsigned long long>(d.slice_fired), static_cast<unsigned long long>(d.slice_irq_taken),
      static_cast<unsigned long long>(d.dirty_insns), d.exit_pc, d.reason, d.iter, d.dispatchable, d.dirty,
      d.in_text, d.want);
  shutdown_print_game_native_calls();
  shutdown_runtime();
  game_window_teardown();
  // The guest left through address 0 (an entry point or a return address of 0) without
  // anyone asking it to stop: the program failed, whatever it did before.
  if (ctx->pc == 0 && !psx_return_to_lobby_requested()) {
    std::fprintf(stderr,
                 "psxtrelvik: the game's program jumped to address 0 (an entry point or a return "
                 "address of 0) and cannot go on; the run failed\n");
    return 1;
  }
  return 0;
}
