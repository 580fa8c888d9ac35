/*
 * Takes a launch from its settled options to a running guest. The netplay step can end the launch
 * by returning false. The prepare step then fills the one CPU context, applies the BIOS plan,
 * loads the hotkeys and, when the entry address is known, sets up save states and rewind. After
 * that it hands the context's address to the bus, the interrupt controller and the debug tools, so
 * their setup follows the context's own initialisation. The last step gives the same context to
 * the scheduler.
 */
#include "host/guest_start.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/file_open.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/parity_trace.h"
#include "devices/disc_identity.h"
#include "host/bringup.h"
#include "host/cmdline.h"
#include "host/disc_choice.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/netplay_glue.h"
#include "host/psx_lobby_client.h"
#include "host/psx_netplay.h"
#include "host/runtime_paths.h"
#include "host/savestate_notify.h"
#include "runtime/bios_hle.h"
#include "runtime/bios_hle_plan.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_bios_registry.h"
#include "runtime/psx_icache.h"
#include "runtime/psx_scheduler.h"
#include "runtime/traps.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"
#include "state/savestate_menu.h"

namespace fs = std::filesystem;

// Each check returns at its first failure, so the engine starts only after the disc and the bind
// address have passed. When netplay is not enabled, nothing is touched and the launch goes on. The
// configuration is changed in place, and a failed start does not undo that.
bool guest_start_netplay(PsxNetplayConfig* net, const LaunchState& ls) {
  if (!net->enabled) return true;
  if (ls.disc_path.empty()) {
    std::fprintf(stderr,
                 "psxtrelvik: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue "
                 "dump)\n");
    return false;
  }
  const std::string serial = expected_serial_for_disc(ls.disc_path, g_lnch_expected_serial);
  const PSXTrelvikV4::NetplayDiscExpect expect = netplay_expect_for_disc(ls.disc_path);
  const PSXTrelvikV4::DiscIdentity id = PSXTrelvikV4::identify_disc(ls.disc_path.string(), serial, g_lnch_expected_crc,
                                                                     g_lnch_has_crc != 0, false, &expect);
  // The fingerprint and its verdict are stored before the verdict is tested, so they describe this
  // disc even when the request is refused just below.
  g_session_disc_fp = id.toc_fingerprint;
  g_session_netplay_disc_ok = !id.toc_fingerprint.empty() && id.netplay_ok ? 1 : 0;
  psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
  if (!g_session_netplay_disc_ok) {
    std::fprintf(stderr, "psxtrelvik: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                 id.netplay_message.empty() ? "TOC fingerprint missing or policy failed" : id.netplay_message.c_str());
    return false;
  }
  if (net->bind[0] == '\0') {
    std::fprintf(stderr, "psxtrelvik: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                 net->bind, net->peer, net->session_id);
    return false;
  }
  // Any value but 0 or 1 means the local player is still to be chosen. Player 1 wins when it has a
  // device, then the player of the session slot, then player 2, and player 0 is the fallback. With
  // no device on player 1, slot 1 and a pad on player 2, the result is 1. The slot is
  // range-checked before it indexes the player table.
  if (net->input_player != 0 && net->input_player != 1) {
    const bool p1 = g_players[0].device != PLAYER_DEVICE_NONE, p2 = g_players[1].device != PLAYER_DEVICE_NONE;
    if (p1) net->input_player = 0;
    else if ((net->slot == 0 || net->slot == 1) && g_players[net->slot].device != PLAYER_DEVICE_NONE)
      net->input_player = net->slot;
    else if (p2) net->input_player = 1;
    else net->input_player = 0;
  }
  // The count is fixed at two players, whatever the configuration held.
  net->slots = 2;
  const int r = psx_netplay_start(net);
  if (r != 0) {
    std::fprintf(stderr,
                 "psxtrelvik: netplay start failed (%d) \xE2\x80\x94 built without trelvik-net, or bind/peer invalid "
                 "(slot=%d bind=%s peer=%s)\n",
                 r, net->slot, net->bind, net->peer);
    return false;
  }
  // Applied only after a successful start, so a refused request leaves the viewport as it was.
  apply_netplay_local_viewport_aspect(1);
  return true;
}

// The launch settings are starting values that the environment variables may change. The plan then
// weighs these wishes against what the active image offers: call emulation needs its DeliverEvent
// anchor and the boot skip its shell entry. A wish that cannot be met is reported and start-up
// continues.
void guest_start_plan_bios(const LaunchState& ls) {
  int call = ls.bios_hle ? 1 : 0, keep = ls.bios_hle_keep_intro ? 1 : 0;
  cmdline_env_two_way("PSX_BIOS_HLE", &call);
  cmdline_env_two_way("PSX_BIOS_HLE_KEEP_INTRO", &keep);
  const PsxBiosHlePlan plan =
      psx_bios_hle_plan(call, keep, ls.fast_boot ? 1 : 0, psx_bios_image.deliver_event_ret != 0,
                        psx_bios_image.shell_entry_phys != 0, ls.entry_pc != 0);
  const char* name = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
  if (plan.call_unavailable) {
    std::printf("psxtrelvik: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n",
                name);
  }
  if (plan.boot_skip_unavailable) {
    std::printf("psxtrelvik: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", name);
  }
  // Configured before the summary line, which asks the emulation layer for its state and so prints
  // what is in force, not what was requested.
  psx_bios_hle_configure(plan.call_on, plan.boot_skip_on);
  std::printf("psxtrelvik: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
              psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", name);
}

// The file beside the program wins. A problem with it is held back until the working folder has
// been searched, because the message also says where the hotkeys come from instead.
std::string guest_start_config_ini_path(const char* argv0) {
  // A name where something else stands (a FIFO, a folder, a device, a link that loops) is told,
  // never passed over without a word.
  const fs::path beside = exe_dir_from_argv(argv0) / "config.ini";
  char why[1024];
  const int r = file_check_regular(beside.c_str(), why, sizeof why);
  if (r == FILE_OPEN_OK) return beside.string();
  std::error_code ec;
  // Both paths are made absolute and normalised first. When the program runs from its own folder
  // they are equal, and the same file is not checked and reported twice.
  const bool same = fs::absolute(beside, ec).lexically_normal() ==
                    fs::absolute("config.ini", ec).lexically_normal();
  std::string found;
  if (!same) {
    char here_why[1024];
    const int here = file_check_regular("config.ini", here_why, sizeof here_why);
    if (here == FILE_OPEN_OK)
      found = "config.ini";
    else if (here != FILE_OPEN_MISSING)
      std::fprintf(stderr, "psxtrelvik: config.ini %s and is not read; the default hotkeys are used\n",
                   here_why);
  }
  // A missing file is normal and stays silent; only something that exists but cannot be used is
  // reported.
  if (r != FILE_OPEN_MISSING)
    std::fprintf(stderr, "psxtrelvik: %s %s and is not read; %s\n", beside.c_str(), why,
                 found.empty() ? "the default hotkeys are used"
                               : "the hotkeys come from config.ini in the working folder");
  return found;
}

int guest_start_load_slot(void) {
  const char* v = std::getenv("PSX_LOAD_SLOT");
  if (!v) return -1;
  // Only a whole decimal number names a slot: "abc" or "1x" would otherwise read as slot 0 or 1.
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long slot = std::strtol(v, &end, 10);
  // The first test catches text without digits, including an empty value, and the second catches
  // trailing characters. A sign is accepted: "+3" gives 3, while "-1" passes here and fails the
  // range check below.
  if (end == v || *end != '\0' || errno == ERANGE) {
    std::fprintf(stderr, "psxtrelvik: ignoring PSX_LOAD_SLOT='%s' (not a decimal slot number 0 to 11)\n", v);
    return -1;
  }
  // Checked while the value is still a long, so a huge number cannot be narrowed into a valid
  // slot.
  if (slot < 0 || slot >= SAVESTATE_SLOT_COUNT) {
    // The variable counts from 0 (as the slot files do); the save-state menu shows SLOT 01 for 0.
    std::fprintf(stderr,
                 "psxtrelvik: ignoring PSX_LOAD_SLOT='%s' (the slots are numbered 0 to %d; 0 is the "
                 "save-state menu's SLOT 01)\n",
                 v, SAVESTATE_SLOT_COUNT - 1);
    return -1;
  }
  return int(slot);
}

void guest_start_prepare(CPUState* ctx, const LaunchState& ls, const char* argv0) {
  cpu_state_init(ctx);  // cleared, bus operations, at the reset vector with bootstrap vectors
  guest_start_plan_bios(ls);

  const std::string ini = guest_start_config_ini_path(argv0);
  host_keymap_load(ini.empty() ? nullptr : ini.c_str());
  // Save states and rewind are tied to the entry address. Without one this whole block is skipped,
  // and PSX_LOAD_SLOT is not even read.
  if (ls.entry_pc != 0) {
    savestate_set_frontend_hooks(psx_frontend_on_savestate_notify, psx_frontend_on_savestate_loaded);
    savestate_set_rb_snap_loaded_hook(psx_frontend_on_rb_snap_loaded);
    psx_savestate_menu_set_key_label_source(host_keymap_label);
    psx_rewind_set_frontend_hooks(host_osd_push, host_keymap_label);
    // The selected disc counts only when the list holds at least two; a single-disc game uses
    // scope 0.
    savestate_set_disc_scope(ls.disc_list.size() >= 2 ? ls.selected_disc : 0);
    const PsxBiosBackend* own = psx_bios_bundled();
    const bool own_active = psx_bios_image.bundled != 0;
    // The name follows the BIOS that is active, while the word sum comes from the bundled image
    // whether or not it is active, or is 0 when there is none.
    savestate_configure(ls.state_dir.string().c_str(), memory_get_bios_checksum(), ls.entry_pc,
                        own_active ? "openbios" : "scph1001", own && own->image ? own->image->image_wordsum : 0);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), ls.entry_pc);
    const int slot = guest_start_load_slot();
    if (slot >= 0) {
      // A running netplay session takes precedence: the slot is reported as ignored and no load is
      // requested.
      if (psx_netplay_active()) {
        std::printf("psxtrelvik: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", int(slot));
      } else if (savestate_request_load(int(slot))) {
        std::printf("psxtrelvik: PSX_LOAD_SLOT=%d staged (the save-state menu's SLOT %02d)\n", int(slot),
                    int(slot) + 1);
      }
    }
  }
  psx_netplay_bind_guest_saves();
  // On MIPS, coprocessor 0 registers 12 and 13 are Status and Cause. Passing their addresses lets
  // the bus and the interrupt controller reach the context's own registers instead of copies.
  memory_set_sr_ptr(&ctx->cop0[12]);
  psx_irq_set_cause_ptr(&ctx->cop0[13]);
  debug_server_set_cpu(ctx);
  psx_netplay_bind_cpu(ctx);
  psx_selfcheck_init(ctx, memory_get_bios_checksum(), ls.entry_pc);

  std::printf("psxtrelvik runtime: executing from PC=0x%08X\n", ctx->pc);
  std::printf("psxtrelvik: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
              psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  // Output to a file or pipe is block-buffered, so without the flush these lines could stay unseen
  // while the guest runs.
  std::fflush(stdout);

  if (cmdline_env_switch("PSX_PARITY_TRACE")) {
    uint32_t tcb = 0xA000E35Cu, trigger = 0x800CD3F8u;
    cmdline_env_number("PSX_PARITY_TCB", &tcb);
    cmdline_env_number("PSX_PARITY_TRIGGER", &trigger);
    uint32_t watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int count = 6;
    const char* w = std::getenv("PSX_PARITY_WATCH");
    // A non-empty variable replaces the whole default list, not single entries.
    if (w && *w) {
      count = 0;
      const char* p = w;
      while (*p && count < 6) {
        const char* comma = std::strchr(p, ',');
        const std::string item(p, comma ? size_t(comma - p) : std::strlen(p));
        // Empty items are skipped and reading stops at six addresses. Base 0 accepts hexadecimal
        // with 0x, octal with a leading 0, and decimal: "0x80010000,,16" gives two entries,
        // 0x80010000 and 16. Text that is not a number becomes address 0.
        if (!item.empty()) watch[count++] = uint32_t(std::strtoul(item.c_str(), nullptr, 0));
        if (!comma) break;
        p = comma + 1;
      }
    }
    parity_trace_config(tcb, trigger, 136, 0, watch, count);
    parity_trace_arm(1);
    std::printf("psxtrelvik: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    std::fflush(stdout);
  }
  // The parity trace switches the device trace on too; PSX_DEVTRACE arms it alone.
  if (cmdline_env_switch("PSX_PARITY_TRACE") || cmdline_env_switch("PSX_DEVTRACE")) {
    device_trace_arm(1);
    std::printf("psxtrelvik: device-event trace ARMED\n");
    std::fflush(stdout);
  }
}

void guest_start_run(CPUState* ctx) { psx_scheduler_run(ctx); }
