// What the launcher screens' tests share: the configuration the front end hands the launcher
// (two players, its disc and memory-card checks), and the comparison of a picture the real
// program took with a reference one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/launcher_platform.h"
#include "launcher/trelvik_launcher.h"

#ifdef PSX_FRONT_END_CHECKS
#include "host/disc_choice.h"
#include "host/launcher_handoff.h"

inline TrelvikLauncherCConfig front_end_psx_config() {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.system_id = "psx";
  c.console_name = "PlayStation";
  c.game_file_noun = "Disc";
  c.player_count = 2;
  c.disc_verify = zu_disc_verify;
  c.memcard_inspect = zu_memcard_inspect;
  return c;
}
#endif

// What the real program says when its game starts, and when its launcher closes without it.
inline const char* const k_started = "psxtrelvik runtime: executing from PC=0xBFC00000";
inline const char* const k_closed = "psxtrelvik: launcher closed; exiting.";

// A file's text; empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How far a shot of the real program is from its reference: the pixels where a channel differs
// by more than a rounding step of text edges, out of all of them. Pictures that cannot be read
// or differ in size count as wholly different. On a difference the shot is left as `copy_name`
// in the working folder for a look.
struct PictureDifference {
  uint64_t differing = 1;
  uint64_t pixels = 0;
  // Text edges may round a step apart between OpenGL builds; the layout may not move.
  bool close() const { return pixels > 0 && differing <= pixels / 1000; }
};

inline PictureDifference program_picture_difference(const std::string& shot, const std::string& ref_path,
                                                    const std::string& copy_name) {
  PictureDifference d;
  int32_t w = 0, h = 0, rw = 0, rh = 0;
  uint8_t* got = launcher_image_load_rgba(shot.c_str(), &w, &h);
  uint8_t* ref = launcher_image_load_rgba(ref_path.c_str(), &rw, &rh);
  if (got && ref && w == rw && h == rh) {
    d.pixels = uint64_t(w) * uint64_t(h);
    d.differing = 0;
    for (size_t i = 0; i < size_t(d.pixels); ++i)
      for (int ch = 0; ch < 3; ++ch)
        if (std::abs(int(got[i * 4 + ch]) - int(ref[i * 4 + ch])) > 24) {
          ++d.differing;
          break;
        }
  }
  if (d.differing && got)
    std::filesystem::copy_file(shot, copy_name, std::filesystem::copy_options::overwrite_existing);
  launcher_image_free(got);
  launcher_image_free(ref);
  return d;
}
