// The guest start: the BIOS shortcut plan and its lines on the build's own image, the CPU
// context at the reset vector, the front end's save-state hooks, and netplay, which this
// system always refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "host/guest_start.h"
#include "host/present.h"
#include "host/psx_sdl_audio.h"
#include "host_fixtures.h"
#include "state/savestate.h"
#include "runtime/bios_hle.h"
#include "runtime/memory.h"
#include "runtime/psx_bios_registry.h"

using namespace host_fixtures;

namespace {

void activate_own_bios() {
  const PsxBiosBackend* own = psx_bios_bundled();
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(psx_bios_activate(own), 1);
}

}  // namespace

TEST(GuestStart, BiosShortcutPlanLines) {
  activate_own_bios();
  // Our BIOS has a shell-entry anchor (boot skip possible) and no DeliverEvent anchor.
  ASSERT_NE(psx_bios_image.shell_entry_phys, 0u);
  ASSERT_EQ(psx_bios_image.deliver_event_ret, 0u);
  const std::string id = psx_bios_image.image_id;
  struct Case {
    const char* name;
    bool fast_boot, hle, keep_intro;
    uint32_t entry;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } const cases[] = {
      {"nothing asked", false, false, false, 0x80010000u, {"bios_boot=LLE (real intro)  image=" + id + "\n"},
       {"unavailable"}},
      {"fast boot with the entry known", true, false, false, 0x80010000u,
       {"bios_boot=HLE (shell skipped)  image=" + id + "\n"}, {"unavailable"}},
      {"fast boot without an entry", true, false, false, 0, {"bios_boot=LLE (real intro)"}, {"unavailable"}},
      {"call emulation asked",
       false,
       true,
       false,
       0x80010000u,
       {"psxtrelvik: bios_hle kernel-call tier unavailable on " + id +
            " (no DeliverEvent anchor); kernel calls stay LLE\n",
        "bios_boot=HLE (shell skipped)"},
       {"boot-skip unavailable"}},
      {"call emulation keeping the intro", false, true, true, 0x80010000u,
       {"kernel-call tier unavailable", "bios_boot=LLE (real intro)"}, {}},
  };
  ScopedEnv no_hle("PSX_BIOS_HLE", std::nullopt);
  ScopedEnv no_keep("PSX_BIOS_HLE_KEEP_INTRO", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchState ls;
    ls.fast_boot = c.fast_boot;
    ls.bios_hle = c.hle;
    ls.bios_hle_keep_intro = c.keep_intro;
    ls.entry_pc = c.entry;
    testing::internal::CaptureStdout();
    guest_start_plan_bios(ls);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxtrelvik: bios_backend="), std::string::npos) << out;
    for (const std::string& s : c.has) EXPECT_NE(out.find(s), std::string::npos) << s << "\n--- got:\n" << out;
    for (const std::string& s : c.lacks) EXPECT_EQ(out.find(s), std::string::npos) << s << "\n--- got:\n" << out;
  }
  // The environment overrides the configuration both ways.
  {
    ScopedEnv off("PSX_BIOS_HLE", "0");
    LaunchState ls;
    ls.bios_hle = true;
    ls.entry_pc = 0x80010000u;
    testing::internal::CaptureStdout();
    guest_start_plan_bios(ls);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("kernel-call tier"), std::string::npos) << out;
    EXPECT_NE(out.find("bios_boot=LLE (real intro)"), std::string::npos) << out;
  }
  psx_bios_hle_configure(0, 0);
}

TEST(GuestStart, ContextStartsAtTheResetVector) {
  activate_own_bios();
  static CPUState ctx;
  ctx.gpr[4] = 0x1234;
  ctx.pc = 0x80010000u;
  LaunchState ls;
  testing::internal::CaptureStdout();
  guest_start_prepare(&ctx, ls, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ctx.pc, 0xBFC00000u);
  EXPECT_EQ(ctx.cop0[12], 0x00400000u);
  EXPECT_EQ(ctx.gpr[4], 0u);
  EXPECT_EQ(ctx.pending_load_target, 32);
  EXPECT_EQ(ctx.read_word, &psx_read_word);
  EXPECT_EQ(ctx.write_byte, &psx_write_byte);
  EXPECT_NE(out.find("psxtrelvik runtime: executing from PC=0xBFC00000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("psxtrelvik: thread scheduler = "), std::string::npos) << out;
  psx_bios_hle_configure(0, 0);
}

// The save-state module keeps its folder for the process, so the start is made in a child.
TEST(GuestStart, SaveStateLayerReachesTheFrontEndsHooks) {
  TempDir dir;
  EXPECT_EXIT(
      {
        activate_own_bios();
        static CPUState ctx;
        LaunchState ls;
        ls.entry_pc = 0x80010000u;
        ls.state_dir = dir.path();
        guest_start_prepare(&ctx, ls, nullptr);
        int bad = 0;
        g_audio_cycle_resync = false;
        savestate_tell_frontend_rb_snap_loaded();
        if (!g_audio_cycle_resync) bad |= 1;
        s_force_present_after_load = 0;
        savestate_tell_frontend_loaded();
        if (s_force_present_after_load != 1) bad |= 2;
        _exit(bad);
      },
      testing::ExitedWithCode(0), "");
}

TEST(GuestStart, NetplayIsRefused) {
  PsxNetplayConfig net;
  psx_netplay_config_defaults(&net);
  LaunchState ls;
  EXPECT_TRUE(guest_start_netplay(&net, ls));  // not requested: nothing to refuse

  net.enabled = 1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(guest_start_netplay(&net, ls));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("psxtrelvik: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint"), std::string::npos)
      << err;

  // A disc that opens has a fingerprint; then the engine itself refuses with -1.
  TempDir dir;
  write_bytes(dir / "game.iso", iso_with_boot("SLUS_123.45"));
  ls.disc_path = dir / "game.iso";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(guest_start_netplay(&net, ls));
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.find("psxtrelvik: netplay start failed (-1)") != std::string::npos ||
              err.find("psxtrelvik: netplay refused \xE2\x80\x94 disc mount not valid for online") != std::string::npos)
      << err;
}

// PSX_LOAD_SLOT names a slot only as a whole decimal number from 0 to 11; a value that is not
// a number, or one out of range, is ignored with one line naming it.
TEST(GuestStart, LoadSlotFromTheEnvironment) {
  const char* const not_a_number = "' (not a decimal slot number 0 to 11)\n";
  const char* const out_of_range = "' (the slots are numbered 0 to 11; 0 is the save-state menu's SLOT 01)\n";
  struct Case {
    const char* value;  // null: unset
    int slot;
    const char* line;   // what follows the value in the line; null: no line
  } const cases[] = {
      {nullptr, -1, nullptr},      {"0", 0, nullptr},         {"11", 11, nullptr},
      {"+3", 3, nullptr},          {"12", -1, out_of_range},  {"-1", -1, out_of_range},
      {"abc", -1, not_a_number},   {"", -1, not_a_number},    {"1x", -1, not_a_number},
      {"0x1", -1, not_a_number},   {"2 ", -1, not_a_number},  {"99999999999999999999", -1, not_a_number},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("PSX_LOAD_SLOT", c.value, 1);
    else
      unsetenv("PSX_LOAD_SLOT");
    testing::internal::CaptureStderr();
    EXPECT_EQ(guest_start_load_slot(), c.slot);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.line) {
      EXPECT_EQ(err, std::string("psxtrelvik: ignoring PSX_LOAD_SLOT='") + c.value + c.line);
    } else {
      EXPECT_EQ(err, "");
    }
  }
  unsetenv("PSX_LOAD_SLOT");
}

// config.ini is taken beside the program, else from the working folder, when it is a regular
// file; something else standing at either name (a FIFO, a folder, a device, a link that loops
// or leads nowhere) is told in one line, and the next place or the default hotkeys are used.
TEST(GuestStart, AConfigIniThatIsNoFileIsTold) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* is;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is a directory"},
      {"a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "is a character device"},
      {"a link that loops", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "is a link that loops and never reaches a file"},
      {"a link to nothing", [](const fs::path& p) { fs::create_symlink("gone.ini", p); },
       "is a link to gone.ini, which does not exist"},
  };
  const fs::path old = fs::current_path();
  for (const Case& c : cases) {
    for (const bool in_working_folder : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (in_working_folder ? ", a config.ini in the working folder" : ""));
      TempDir dir;
      fs::create_directories(dir / "app");
      fs::create_directories(dir / "work");
      const fs::path beside = dir / "app" / "config.ini";
      c.make(beside);
      if (in_working_folder) write_text(dir / "work" / "config.ini", "[KeyMap]\nTurbo = F1\n");
      fs::current_path(dir / "work");
      testing::internal::CaptureStderr();
      const std::string chosen = guest_start_config_ini_path((dir / "app" / "psxtrelvik").c_str());
      const std::string err = testing::internal::GetCapturedStderr();
      fs::current_path(old);
      EXPECT_EQ(chosen, in_working_folder ? "config.ini" : "");
      EXPECT_EQ(err, "psxtrelvik: " + beside.string() + " " + c.is + " and is not read; " +
                         (in_working_folder ? "the hotkeys come from config.ini in the working folder"
                                            : "the default hotkeys are used") +
                         "\n");
    }
  }
  // Nothing there: no line; a regular file beside the program wins.
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::current_path(dir.path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(guest_start_config_ini_path((dir / "app" / "psxtrelvik").c_str()), "");
  write_text(dir / "app" / "config.ini", "[KeyMap]\n");
  EXPECT_EQ(guest_start_config_ini_path((dir / "app" / "psxtrelvik").c_str()), (dir / "app" / "config.ini").string());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  fs::current_path(old);
}
