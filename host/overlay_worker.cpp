/*
 * Decides where overlay captures are stored, readies the overlay loader, and picks the command
 * that compiles captured overlays. The start function runs that work on a thread with its own copy
 * of the inputs, and the join function turns an exception stored there into a message and a false
 * result. The run settles the capture path first, because the history, the compile command and the
 * autocompile cache paths are set up after it. Automatic capture is switched off early and comes
 * back on only once a command has been configured. The code provider is initialised last, whether
 * or not autocompilation was enabled.
 */
#include "host/overlay_worker.h"

#include "common/file_open.h"
#include "runtime/guest_code/autocompile.h"
#include "runtime/guest_code/code_provider.h"
#include "runtime/guest_code/overlay_backend.h"
#include "runtime/guest_code/overlay_capture.h"
#include "runtime/guest_code/overlay_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A variable set to empty text counts as unset, so callers test only for null.
const char* env_text(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Text that is all white space gives an empty string, because the first loop stops at the end and
// the second has nothing left.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// One environment file; true when it set either key.
bool read_env_file(const fs::path& file, std::string* captures, std::string* root) {
  // Opened only as a regular file: a FIFO here would hold the worker's start for good.
  std::FILE* f = file_fopen_regular(file.c_str(), nullptr, nullptr, 0);
  // A file that cannot be opened counts as setting nothing, so the search moves on to the next
  // candidate.
  if (!f) return false;
  std::string text;
  char buf[4096];
  // Reading stops once about 1 MiB is held, which bounds the memory a huge file can take.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20);) text.append(buf, n);
  std::fclose(f);
  std::istringstream in(text);
  bool found = false;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The split is at the first equals sign, so a value may hold further ones: A=b=c gives the
    // value b=c.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    // One matching pair of quotes is removed. The length test keeps a lone quote character from
    // being taken as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A key with an empty value still counts as found and so ends the search at this file. Within
    // a file, the last line for a key wins.
    if (key == "PSX_OVERLAY_CAPTURES") {
      *captures = value;
      found = true;
    } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
      *root = value;
      found = true;
    }
  }
  return found;
}

std::string quote(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

void overlay_worker_capture_overrides(const OverlayWorkerInputs& in, std::string* captures, std::string* root,
                                      fs::path* base) {
  captures->clear();
  root->clear();
  *base = in.project_root;
  if (const char* v = env_text("PSX_OVERLAY_CAPTURES")) *captures = v;
  if (const char* v = env_text("PSX_OVERLAY_CAPTURE_ROOT")) *root = v;
  // The process environment wins as a whole: if it gives either value, no file is read and
  // relative values are taken against the project root.
  if (!captures->empty() || !root->empty()) return;
  // The project root is searched first, then the executable's directory and up to seven of its
  // ancestors, eight directories in total. Plain .env is read only in the project root.
  std::vector<fs::path> files = {in.project_root / ".psxtrelvik.env", in.project_root / ".env"};
  fs::path dir = in.exe_dir;
  for (int i = 0; i < 8 && !dir.empty(); ++i) {
    files.push_back(dir / ".psxtrelvik.env");
    // A file system root is its own parent, so stopping here avoids listing it again.
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  for (const fs::path& f : files) {
    if (read_env_file(f, captures, root)) {
      *base = f.parent_path();
      return;
    }
  }
}

// An explicit capture file wins over a capture root. With base /p, root "caps" and game id G, the
// result is /p/caps/G/overlay_captures.json. With neither set, the file sits beside the
// executable.
fs::path overlay_worker_capture_file(const OverlayWorkerInputs& in) {
  std::string captures, root;
  fs::path base;
  overlay_worker_capture_overrides(in, &captures, &root, &base);
  auto against_base = [&](const std::string& v) { return fs::path(v).is_absolute() ? fs::path(v) : base / v; };
  if (!captures.empty()) return against_base(captures);
  if (!root.empty()) return against_base(root) / in.game_id / "overlay_captures.json";
  return in.exe_dir / "overlay_captures.json";
}

std::string overlay_worker_compile_command(const OverlayWorkerInputs& in, const fs::path& captures,
                                           const char* compiler) {
  const fs::path t = in.exe_dir / "overlay_toolchain";
  const fs::path c = in.exe_dir / "cache";
  std::string k = quote(t / "python" / "python.exe") + " " + quote(t / "compile_overlays.py") + " --captures " +
                  quote(captures) + " --game-toml " + quote(in.game_toml.empty() ? fs::path("game.toml") : in.game_toml) +
                  " --recompiler " + quote(t / "psxtrelvik-game.exe") + " --runtime-include " + quote(t / "include") +
                  " --out-dir " + quote(c) + " --cps" + " --compiler " + compiler;
  // The tcc tier is pointed at the bundled compiler, while gcc gets no path here.
  if (std::strcmp(compiler, "tcc") == 0) k += " --tcc " + quote(t / "tcc" / "tcc.exe");
  return k;
}

// Failures to create directories are reported and worked around. A capture path refused even
// beside the executable is thrown to the caller.
void overlay_worker_run(const OverlayWorkerInputs& in) {
  const fs::path e = in.exe_dir;
  const fs::path c = e / "cache";
  const fs::path t = e / "overlay_toolchain";
  const fs::path p = t / "python" / "python.exe";
  fs::path f = overlay_worker_capture_file(in);
  std::error_code ec;
  // The error_code overload reports failure without throwing, so the fallback below can run.
  fs::create_directories(f.parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "psxtrelvik: cannot create overlay capture store %s: %s\n", f.parent_path().string().c_str(),
                 ec.message().c_str());
    f = e / "overlay_captures.json";
  } else {
    f = f.lexically_normal();
  }
  // A refused path is retried beside the executable. The variable f must end as the accepted path,
  // since the compile command and the cache paths are built from it.
  if (!overlay_capture_set_path(f.string().c_str())) {
    f = e / "overlay_captures.json";
    if (!overlay_capture_set_path(f.string().c_str())) throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  overlay_capture_set_enabled(1);
  std::printf("psxtrelvik: additive overlay capture store = %s (+ .d history)\n", f.string().c_str());

  std::string history;
  // History needs both the flag and a directory. If the directory cannot be created, the string
  // stays empty and null is passed on, but the flag is still passed as set.
  if (in.capture_history && !in.capture_persist_dir.empty()) {
    const fs::path h = in.project_root / in.capture_persist_dir;
    fs::create_directories(h, ec);
    if (ec) {
      std::fprintf(stderr, "psxtrelvik: cannot create overlay capture history %s: %s\n", h.string().c_str(),
                   ec.message().c_str());
    } else {
      history = h.string();
    }
  }
  overlay_capture_configure_history(in.capture_history ? 1 : 0, history.empty() ? nullptr : history.c_str(),
                                    in.game_id.c_str());
  overlay_loader_init(c.string().c_str(), in.game_id.c_str(), in.config_hash);
  for (uint32_t a : in.native_block) overlay_loader_native_block_add(a);
  if (!in.native_block.empty()) {
    std::printf("psxtrelvik: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                in.native_block.size() == 1 ? "y" : "ies");
  }
  overlay_autocapture_set_enabled(0);

  // With the error_code overload, a check that fails counts as the bundled Python being absent.
  const bool have_python = fs::exists(p, ec);
  const int available = (have_python || in.has_autocompile_cmd) ? autocompile_toolchain_available() : 0;
  const int backend = overlay_backend_resolve(in.backend.empty() ? nullptr : in.backend.c_str(), available);
  std::string k;
  // Value 3 is the tcc tier and other values take the gcc branch. In both, a configured command
  // wins over the bundled toolchain, and with neither the command stays empty.
  if (backend == 3) {
    if (in.has_autocompile_cmd_tcc) {
      k = in.autocompile_cmd_tcc;
    } else if (have_python) {
      k = overlay_worker_compile_command(in, f, "tcc");
      std::printf("psxtrelvik: tcc tier using bundled toolchain (%s)\n", t.string().c_str());
    } else {
      std::printf("psxtrelvik: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                  t.string().c_str());
    }
  } else {
    if (in.has_autocompile_cmd) {
      k = in.autocompile_cmd;
    } else if (have_python) {
      k = overlay_worker_compile_command(in, f, "gcc");
      std::printf("psxtrelvik: gcc tier using bundled toolchain (%s) with gcc from PATH\n", t.string().c_str());
    }
  }
  // The environment's command replaces whatever was chosen above and also supplies one where none
  // was found.
  if (const char* v = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD")) {
    k = v;
    std::printf("psxtrelvik: overlay autocompile command overridden by environment\n");
  }
  const char* off = env_text("PSX_OVERLAY_AUTOCOMPILE_OFF");
  // A value starting with 0 leaves autocompilation on, and other non-empty text turns it off, even
  // over a command from the environment.
  if (off && off[0] != '0') {
    std::printf("psxtrelvik: overlay autocompile disabled by environment\n");
  } else if (!k.empty()) {
    autocompile_set_cache_paths(c.string().c_str(), f.string().c_str());
    std::string w = in.project_root.string();
    if (const char* v = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD")) w = v;
    autocompile_configure(k.c_str(), w.c_str());
    overlay_autocapture_set_enabled(1);
    std::printf("psxtrelvik: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(backend),
                c.string().c_str(), f.string().c_str());
  }
  code_provider_init(in.backend.empty() ? nullptr : in.backend.c_str(), available);
}

// The worker record must outlive the thread, which writes to it through the pointer. It must not
// hold a joinable thread already, because assigning over one ends the process.
void overlay_worker_start(OverlayWorker* w, OverlayWorkerInputs in) {
  w->failure = nullptr;
  w->thread = std::thread([w, in = std::move(in)]() {
    try {
      overlay_worker_run(in);
    } catch (...) {
      // An exception leaving a thread function would end the process, so it is kept for the
      // joining thread.
      w->failure = std::current_exception();
    }
  });
}

// The failure is read only after the join, which orders the worker's write before this read. A
// failure is reported by the call that joins; a later call finds nothing joinable and returns
// true.
bool overlay_worker_join(OverlayWorker* w) {
  if (!w->thread.joinable()) return true;
  w->thread.join();
  if (!w->failure) return true;
  try {
    std::rethrow_exception(w->failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "psxtrelvik: overlay cache init failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "psxtrelvik: overlay cache init failed: %s\n", "unknown error");
  }
  return false;
}
