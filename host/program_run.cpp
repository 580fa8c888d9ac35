// The program's run: reads the command line, the configuration and the environment, chooses
// and checks the BIOS and the disc image, brings the machine up, runs the guest until its
// top-level dispatch returns and shuts down in order.
#include "host/program_run.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/bios_choice.h"
#include "host/bringup.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/crash_handlers.h"
#include "host/disc_choice.h"
#include "host/guest_start.h"
#include "host/launcher_handoff.h"
#include "host/overlay_worker.h"
#include "host/psx_netplay.h"
#include "host/runtime_paths.h"
#include "host/shutdown.h"
#include "launcher/launcher_boot_timing.h"
#include "runtime/guest_code/dirty_ram_interp.h"

int program_run(int argc, char** argv, ProgramDebugStart debug_start) {
  static char s_out_buf[8192];
  static char s_err_buf[8192];
  std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
  std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
  // The stop handlers come first: a stop asked for from the first line on waits for the first
  // safe point, where the ordered shut-down runs.
  psx_crash_trace_install_handlers();
  launcher_boot_timing_mark("host:main_enter");

  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  g_lnch_argv0 = argv0;
  std::vector<std::string> arg_store;
  PsxNetplayConfig net{};
  psx_netplay_config_defaults(&net);
  psx_netplay_apply_env(&net);
  CommandLineOptions cl;
  cmdline_parse(argc, argv, &cl, &arg_store, &net);
  if (cl.help) {
    std::fputs(cmdline_usage(argv0).c_str(), stdout);
    return 0;
  }
  // A run, not a question: --help prints its text alone.
  std::fputs("psxtrelvik: main() entered\n", stderr);
  std::fflush(stderr);
  cmdline_apply_headless_env(&cl);
  remove_stale_temp_files(argv0);

  LaunchState ls;
  if (cl.bios_chosen) ls.bios_path = cl.bios_path;
  ls.bios_supplied = cl.bios_chosen;
  if (!config_merge_before_launcher(cl, argv0, &ls)) return 1;
  launcher_boot_timing_mark("host:pre_overlay_worker");
  OverlayWorker worker;
  if (ls.overlay_cache) {
    OverlayWorkerInputs in = ls.overlay_inputs;
    in.exe_dir = exe_dir_from_argv(argv0);
    overlay_worker_start(&worker, std::move(in));
  }
  int launcher_exit = 0;
  if (launcher_handoff_run(cl, argv0, &ls, &net, &worker, trelvik_launcher_run_window, &launcher_exit))
    return launcher_exit;
  if (!overlay_worker_join(&worker)) return 1;
  if (!config_merge_after_launcher(cl, argv0, net.enabled != 0, &ls)) return 1;

  BiosChoiceInputs bios_in;
  bios_in.bios_arg = ls.bios_path.c_str();
  bios_in.bios_given = ls.bios_supplied;
  bios_in.argv0 = argv0;
  bios_in.openbios_allowed = s_openbios_allowed;
  bios_in.bundled_rel = s_bundled_bios_rel.c_str();
  bios_in.display_name = s_picker_game_name.c_str();
  bios_in.headless = g_headless != 0;
  const std::filesystem::path bios = bios_choose_at_startup(bios_in);
  if (bios.empty()) return 1;

  DiscChoiceInputs disc_in;
  disc_in.disc_arg = cl.disc_path;
  disc_in.game_given = cl.game_path != nullptr;
  disc_in.configured = ls.disc_path;
  disc_in.serial = g_lnch_expected_serial;
  disc_in.argv0 = argv0;
  disc_in.display_name = s_picker_game_name.c_str();
  disc_in.headless = g_headless != 0;
  bool exit_now = false;
  std::string why_empty;
  ls.disc_path = disc_choose_at_startup(disc_in, &exit_now, &why_empty);
  if (exit_now) return 1;
  if (ls.disc_path.empty()) std::printf("psxtrelvik: the CD-ROM drive is empty: %s\n", why_empty.c_str());

  const BringupInjection defaults;
  if (!bringup_machine(&ls, bios.string(), net.enabled != 0, defaults)) return 1;
  if (!bringup_host(ls, defaults)) return 1;
  if (!guest_start_netplay(&net, ls)) return 1;

  // The shipped program passes no start and opens no socket; --debug-port only reaches a host
  // that starts the debug server itself.
  if (debug_start) debug_start(cl.debug_port);

  static CPUState s_cpu;  // the one guest context; the bus and the traces hold its address
  guest_start_prepare(&s_cpu, ls, argv0);
  guest_start_run(&s_cpu);

  ShutdownSliceDiag diag{g_slice_fired,      g_slice_irq_taken,  g_dirty_ram_insns_run,     g_slice_exit_pc,
                         g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
                         g_slice_exit_in_text, g_slice_exit_want};
  return shutdown_normal_exit(&s_cpu, diag);
}
