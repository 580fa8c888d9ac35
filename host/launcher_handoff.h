// The front end's side of the launcher: whether it runs, SDL for it, the records it is handed
// (built from the merged configuration), and after Play the player's choices applied to this
// run and saved: settings.toml, game.toml's multitap_analog key, bios.cfg and disc.cfg.
#pragma once

#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/psx_netplay.h"
#include "launcher/trelvik_launcher.h"

struct OverlayWorker;

// The launcher's entry (trelvik_launcher_run_window, or a test's scripted stand-in).
typedef int (*LauncherRunFn)(const char* title, LauncherSettings* settings, const TrelvikLauncherCConfig* config,
                             void* reserved, const char* default_path, char* out_path, int out_size);

// Runs the launcher when it is wanted. Returns true when main must end now with *exit_status
// (the player closed the launcher: status 0); false to go on with the start-up. `net` receives
// a lobby session; `worker` is joined before an exit (may be null).
bool launcher_handoff_run(const CommandLineOptions& cl, const char* argv0, LaunchState* ls, PsxNetplayConfig* net,
                          OverlayWorker* worker, LauncherRunFn run, int* exit_status);

// Lower case without surrounding white space, for comparing device texts.
namespace PSXTrelvikV4 {
std::string normalize_launcher_device(const std::string& device);
}

// Launcher callback: the memory card's summary (1), or 0 for a null or empty path, a null record
// or a failed summary.
int zu_memcard_inspect(const char* path, TrelvikLauncherCMemcard* out);
