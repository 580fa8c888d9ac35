// The BIOS choice with its confirmation, commit and revert, the readiness tests behind the setup
// wizard and the Play button, and the sidecar files (rom.cfg, disc.cfg, bios.cfg) in which the
// chosen game, disc set and BIOS are kept for the host's next start.
//
// A retail BIOS the build was not generated for can only be used after a rebuild: outside the
// wizard it waits behind the "Switch BIOS?" confirmation; inside it the switch is made at once but
// stays uncommitted, so a failed or impossible rebuild returns to the BIOS chosen before.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/file_replace.h"
#include "common/folder_path.h"
#include "launcher/launcher_model_internal.h"

namespace {

constexpr size_t kBiosPathMax = 512;      // 511 characters and the terminator
constexpr size_t kDiscListMax = 4160;     // a joined disc list of at most 4,159 characters
constexpr size_t kSidecarPathMax = 1100;  // folder, separator and name: at most 1,099
constexpr size_t kExeDirMax = 1024;

const char* const kVerifyFailed = "BIOS verification failed.";
const char* const kNeedsBuildText =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or "
    "Use OpenBIOS).";

bool disc_family(const LauncherModel* m) {
  return m->profile && m->profile->disc_based;
}

bool game_readable(const LauncherModel* m) {
  return m->has_game_file && m->game_path[0] && strcmp(m->game_size_text, "--") != 0;
}

bool verdict_pending_or_rejected(const LauncherModel* m) {
  const int32_t st = m->disc_verdict.status;
  return st == TRELVIK_DISC_NOT_CHECKED || st == TRELVIK_DISC_REJECTED;
}

bool verdict_acceptable(const LauncherModel* m) {
  return !disc_family(m) || !verdict_pending_or_rejected(m);
}

bool has_prepare(const LauncherModel* m) {
  return m->prepare || m->prepare_simple;
}

bool disc_set(const LauncherModel* m) {
  return m->discs && m->disc_count >= 2;
}

// A non-empty path made absolute when the file system can tell, else kept as given.
void resolve_bios(const char* path, char out[kBiosPathMax]) {
  out[0] = 0;
  if (!path || !path[0]) return;
  char real[PATH_MAX];
  lm_copy_text(out, kBiosPathMax, realpath(path, real) ? real : path);
}

void clear_switch(LauncherModel* m) {
  m->bios_switch_uncommitted = 0;
  m->previous_bios_path[0] = 0;
  m->pending_bios_path[0] = 0;
}

// Stores a BIOS as the committed choice: no switch pending, status fresh, sidecars written.
void commit_bios(LauncherModel* m, const char* path) {
  char resolved[kBiosPathMax];
  resolve_bios(path, resolved);
  lm_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, resolved);
  clear_switch(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

bool regen_needed(const LauncherModel* m) {
  return m->setup_offered && m->bios_choice_offered && m->settings.bios_path[0] &&
         m->bios_needs_build;
}

// The content of disc.cfg: the set's slots on one line each when the list fits and one of them
// opens, else the game file alone.
void disc_cfg_content(const LauncherModel* m, char* out, size_t size) {
  lm_copy_text(out, size, m->game_path);
  if (!disc_set(m)) return;
  char joined[kDiscListMax];
  size_t used = 0;
  bool any_ready = false;
  for (int32_t i = 0; i < m->disc_count; ++i) {
    const char* p = lm_disc_slot_path(m, i);
    const size_t need = strlen(p) + (i > 0 ? 1 : 0);
    if (used + need >= sizeof joined) return;
    if (i > 0) joined[used++] = '\n';
    memcpy(joined + used, p, strlen(p));
    used += strlen(p);
    any_ready = any_ready || lm_file_readable(p);
  }
  joined[used] = 0;
  if (any_ready) lm_copy_text(out, size, joined);
}

// A sidecar's text for a program's folder: every path (one a line) that lies inside the folder
// relative to it, so a copy of the folder names its own files (the host reads them back from
// the folder the sidecar lies in); the others as they are. No folder: all as they are.
std::string for_folder(const char* content, const char* folder) {
  if (!content || !content[0] || !folder || !folder[0]) return content ? content : "";
  std::string out;
  const char* line = content;
  for (;;) {
    const char* end = strchr(line, '\n');
    const std::string path = end ? std::string(line, size_t(end - line)) : std::string(line);
    if (line != content) out += '\n';
    out += path.empty() ? path : folder_path_to_write(path, folder).string();
    if (!end) break;
    line = end + 1;
  }
  return out;
}

// The three files in `dir` (null: the working folder); `program` is the program's folder the
// files lie in, or null when they lie elsewhere.
void write_three(const char* dir, const char* program, const char* rom, const char* disc,
                 const char* bios) {
  lm_write_sidecar_in_dir(dir, "rom.cfg", for_folder(rom, program).c_str());
  lm_write_sidecar_in_dir(dir, "disc.cfg", for_folder(disc, program).c_str());
  lm_write_sidecar_in_dir(dir, "bios.cfg", for_folder(bios, program).c_str());
}

// The working folder when it is the program's folder `exe` (a real path, as /proc/self/exe
// gives it); null otherwise.
const char* working_folder_if(const char* exe) {
  char cwd[PATH_MAX];
  if (!exe[0] || !getcwd(cwd, sizeof cwd)) return nullptr;
  std::string dir = exe;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir == cwd ? exe : nullptr;
}

// Starting the preparation and rebuild for a BIOS switch, or why it cannot start.
void kick_generate(LauncherModel* m) {
  if (m->job_running) return;
  if (!m->setup_offered) {
    lm_bios_revert_uncommitted(m);
    m->bios_regen_from_setup = 0;
    return;
  }
  m->setup_open = 0;
  m->bios_confirm_open = 0;
  m->bios_play_prompt_open = 0;
  if (m->toolchain_step) {
    if (m->toolchain_present && m->toolchain_present(m)) m->toolchain_installed = 1;
    if (!m->toolchain_installed) {
      if (m->bios_regen_from_setup || m->preparation_required) {
        m->setup_open = 1;
        m->setup_step = 0;
      } else {
        lm_bios_revert_uncommitted(m);
      }
      m->bios_regen_from_setup = 0;
      return;
    }
  }
  if (m->has_game_file && has_prepare(m)) {
    lm_persist_setup_sidecars(m);
    char path[sizeof m->game_path];
    lm_copy_text(path, sizeof path, m->game_path);
    launcher_model_start_prepare_disc(m, path);
    return;
  }
  lm_bios_revert_uncommitted(m);
  m->setup_open = 1;
  m->setup_step = 1;
  m->bios_regen_from_setup = 0;
}

}  // namespace

// ---- BIOS choice ----

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char choice[kBiosPathMax];
  resolve_bios(path, choice);
  if (strcmp(choice, m->settings.bios_path) == 0) return;
  if (!m->bios_verify) {
    commit_bios(m, choice);
    return;
  }
  TrelvikLauncherCBiosVerify rec;
  memset(&rec, 0, sizeof rec);
  if (!m->bios_verify(choice, &rec)) {
    memset(&rec, 0, sizeof rec);
    lm_copy_text(rec.message, sizeof rec.message, kVerifyFailed);
    rec.needs_build = choice[0] ? 1 : 0;
  }
  rec.message[sizeof rec.message - 1] = 0;

  if (!choice[0]) {
    if (rec.accepted) {
      commit_bios(m, "");
    } else if (rec.message[0]) {
      lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, rec.message);
    }
    return;
  }
  if (rec.accepted && !rec.needs_build) {
    commit_bios(m, choice);
    return;
  }
  if (!rec.needs_build) {
    if (rec.message[0]) lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, rec.message);
    return;
  }
  lm_copy_text(m->pending_bios_path, sizeof m->pending_bios_path, choice);
  const char* message = rec.message[0] ? rec.message : kNeedsBuildText;
  lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, message);
  if (!m->setup_open) {
    m->bios_confirm_open = 1;
    return;
  }
  // Inside the wizard: switch now, commit when the rebuild succeeds. A second switch keeps the
  // BIOS from before the first, so a revert goes back to what was really committed.
  if (!m->bios_switch_uncommitted) {
    lm_copy_text(m->previous_bios_path, sizeof m->previous_bios_path, m->settings.bios_path);
  }
  lm_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, choice);
  m->bios_switch_uncommitted = 1;
  char kept[sizeof m->bios_status_text];
  lm_copy_text(kept, sizeof kept, m->bios_status_text);
  launcher_model_refresh_bios_status(m);
  if (!m->bios_status_text[0]) lm_copy_text(m->bios_status_text, sizeof m->bios_status_text, kept);
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  commit_bios(m, path);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || m->job_running) return;
  m->bios_confirm_open = 0;
  lm_copy_text(m->previous_bios_path, sizeof m->previous_bios_path, m->settings.bios_path);
  lm_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->pending_bios_path);
  m->bios_switch_uncommitted = 1;
  launcher_model_refresh_bios_status(m);
  kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  m->pending_bios_path[0] = 0;
  if (m->bios_regen_from_setup) {
    m->bios_regen_from_setup = 0;
    m->setup_open = 1;
  }
  launcher_model_refresh_bios_status(m);
}

bool launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (!m || !m->bios_choice_offered || m->job_running) return false;
  if (!game_readable(m) || !verdict_acceptable(m)) return false;
  if (!m->settings.bios_path[0]) return false;
  return m->bios_needs_build || !m->bios_ok;
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt_open = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || m->job_running) return;
  m->bios_play_prompt_open = 0;
  kick_generate(m);
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = 0;
}

void lm_bios_revert_uncommitted(LauncherModel* m) {
  if (!m || !m->bios_switch_uncommitted) return;
  char previous[sizeof m->previous_bios_path];
  lm_copy_text(previous, sizeof previous, m->previous_bios_path);
  lm_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, previous);
  clear_switch(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// ---- Setup wizard ----

bool launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return m && m->setup_offered && !m->preparation_required && has_prepare(m);
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m && regen_needed(m);
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!m || !regen_needed(m)) return nullptr;
  if (m->job_running) return "Wait for the current job to finish";
  if (!has_prepare(m)) return "Generate is unavailable (project/SDK not found)";
  if (!game_readable(m)) return "Select a disc image first";
  if (disc_set(m) && launcher_model_discs_ready_count(m) < m->disc_count) {
    return "Locate every disc of the set first";
  }
  if (disc_family(m) && verdict_pending_or_rejected(m)) return "Disc image not accepted";
  return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return m && regen_needed(m) && !launcher_model_setup_bios_regen_blocker(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  if (m->setup_open) m->bios_regen_from_setup = 1;
  kick_generate(m);
}

bool launcher_model_can_finish_setup(const LauncherModel* m) {
  if (!m || m->job_running) return false;
  if (!m->has_game_file || !m->game_path[0]) return false;
  if (m->bios_choice_offered && !m->bios_ok) return false;
  if (disc_set(m)) {
    for (int32_t i = 0; i < m->disc_count; ++i) {
      const char* p = lm_disc_slot_path(m, i);
      if (!p[0] || !lm_file_readable(p)) return false;
    }
  }
  if (m->preparation_required && !m->prepared) return false;
  if (disc_family(m)) {
    if (verdict_pending_or_rejected(m)) return false;
    if (m->netplay_available && !m->disc_verdict.layout_accepted) return false;
  }
  return true;
}

void launcher_model_finish_setup(LauncherModel* m) {
  if (!launcher_model_can_finish_setup(m)) return;
  m->setup_open = 0;
  m->job_status_text[0] = 0;
  m->job_error_text[0] = 0;
}

bool launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !game_readable(m)) return false;
  const LauncherSettings& s = m->settings;
  if (m->rom_patch_offered && s.rom_patch_enabled && !s.rom_patch_path[0]) return false;
  if (disc_family(m)) {
    if (verdict_pending_or_rejected(m)) return false;
  } else {
    if (m->has_expected_crc32 && !m->crc32_ok) return false;
    if (m->expected_sha256 && m->expected_sha256_count > 0 && !m->sha256_ok) return false;
    if (m->expected_sha1 && m->expected_sha1_count > 0 && !m->sha1_ok) return false;
  }
  if (m->bios_choice_offered && !m->bios_ok) return false;
  return !m->job_running;
}

bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_available) return false;
  if (!disc_family(m)) return true;
  return m->has_game_file && m->disc_verdict.status == TRELVIK_DISC_ACCEPTED &&
         m->disc_verdict.layout_accepted && m->disc_verdict.fingerprint[0];
}

// ---- Sidecar files ----

bool lm_sidecar_path(const char* dir, const char* name, char* out, size_t size) {
  if (!name || !name[0] || !out || size == 0) return false;
  char path[kSidecarPathMax + 1];
  int n;
  if (!dir || !dir[0]) {
    n = snprintf(path, sizeof path, "%s", name);
  } else {
    const char last = dir[strlen(dir) - 1];
    const char* sep = (last == '/' || last == '\\') ? "" : "/";
    n = snprintf(path, sizeof path, "%s%s%s", dir, sep, name);
  }
  if (n < 0 || size_t(n) >= kSidecarPathMax || size_t(n) >= size) return false;
  memcpy(out, path, size_t(n) + 1);
  return true;
}

void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* content) {
  char path[kSidecarPathMax];
  if (!lm_sidecar_path(dir, name, path, sizeof path)) return;
  if (!content || !content[0]) {
    unlink(path);
    return;
  }
  // Replaced whole: the host reads these at its next start and must never see a cut-down path.
  const FileReplacePart parts[2] = {{content, strlen(content)}, {"\n", 1}};
  file_replace_parts(path, parts, 2, nullptr, 0);
}

void lm_persist_setup_sidecars(LauncherModel* m) {
  if (!m) return;
  char disc[kDiscListMax];
  disc_cfg_content(m, disc, sizeof disc);
  const char* rom = m->game_path;
  const char* bios = m->bios_choice_offered ? m->settings.bios_path : "";

  // The running program's folder, with its '/' at the end; empty when it cannot be told.
  char exe[kExeDirMax];
  const ssize_t got = readlink("/proc/self/exe", exe, sizeof exe - 1);
  char* slash = nullptr;
  if (got > 0) {
    exe[got] = 0;
    slash = strrchr(exe, '/');
  }
  if (slash)
    slash[1] = 0;
  else
    exe[0] = 0;

  write_three(nullptr, working_folder_if(exe), rom, disc, bios);
  if (exe[0]) write_three(exe, exe, rom, disc, bios);

  if (m->relaunch_exe_path[0]) {
    const char* fwd = strrchr(m->relaunch_exe_path, '/');
    const char* back = strrchr(m->relaunch_exe_path, '\\');
    const char* cut = fwd > back ? fwd : back;
    if (cut) {
      const size_t len = size_t(cut - m->relaunch_exe_path);
      if (len >= 1 && len <= kExeDirMax - 1) {
        char dir[kExeDirMax];
        memcpy(dir, m->relaunch_exe_path, len);
        dir[len] = 0;
        write_three(dir, dir, rom, disc, bios);
      }
    }
  }

  if (disc_set(m) && m->persist_disc_set) {
    const char* paths[LAUNCHER_MAX_DISCS];
    const int32_t count = m->disc_count < LAUNCHER_MAX_DISCS ? m->disc_count : LAUNCHER_MAX_DISCS;
    for (int32_t i = 0; i < count; ++i) paths[i] = lm_disc_slot_path(m, i);
    m->persist_disc_set(m->persist_user_data, paths, count, bios);
  } else if (m->persist_paths) {
    m->persist_paths(m->persist_user_data, rom, bios, "");
  }
}
