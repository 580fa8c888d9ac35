// The launcher model built with the front end's own disc and BIOS checks, as the program hands
// them over: the build's demo disc, a disc of another game made with mkdisc, and the open BIOS.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "disc_fixtures.h"
#include "host/bios_choice.h"
#include "host/cmdline.h"
#include "host/config_merge.h"
#include "host/disc_choice.h"
#include "launcher/launcher_model.h"

namespace {

using disc_fixtures::TempDir;

// The configuration the front end gives the launcher, as far as the model's checks go.
TrelvikLauncherCConfig front_end_config(const LaunchState& ls) {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.game_title = ls.game_name.c_str();
  c.game_region = ls.game_region.empty() ? nullptr : ls.game_region.c_str();
  c.console_name = "PLAYSTATION";
  c.system_id = "psx";
  c.player_count = ls.players;
  c.pad_modes_offered = 1;
  c.game_file_noun = "Disc";
  c.bios_choice_offered = 1;
  c.disc_verify = zu_disc_verify;
  c.bios_verify = zu_bios_verify;
  return c;
}

class LauncherModelFrontEnd : public testing::Test {
 protected:
  void SetUp() override {
    CommandLineOptions cl;
    cl.game_path = PSX_DEMO_GAME_TOML_BUILD;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool loaded = config_merge_game_toml(cl, "psxtrelvik", &ls_);
    const std::string out =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << out;
    ASSERT_EQ(g_lnch_expected_serial, "PSXT-00001");
  }
  void TearDown() override {
    g_lnch_expected_serial.clear();
    g_lnch_expected_region.clear();
    g_disc_serials.clear();
  }
  LaunchState ls_;
};

TEST_F(LauncherModelFrontEnd, DemoDiscAcceptedAnotherGameRejectedOpenBiosInUse) {
  TempDir dir;
  const std::string other_cue = (dir / "other.cue").string();
  std::string error;
  ASSERT_TRUE(mkdisc::write_bin_cue((dir / "other.bin").string(), other_cue,
                                    disc_fixtures::sample_iso("BOOT = cdrom:\\SLUS_999.99;1"),
                                    &error))
      << error;

  const TrelvikLauncherCConfig cfg = front_end_config(ls_);
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &cfg, PSX_DEMO_DISC_CUE);
  ASSERT_EQ(m->profile, &kSystemProfilePsx);
  EXPECT_STREQ(m->game_title, "psxtrelvik demo");
  EXPECT_EQ(m->disc_verdict.status, TRELVIK_DISC_ACCEPTED);
  EXPECT_EQ(m->disc_verdict.identified, 1);
  EXPECT_STREQ(m->disc_verdict.serial, "PSXT-00001");
  // The demo's serial names no region: the verdict shows game.toml's.
  EXPECT_STREQ(m->disc_verdict.region, "NTSC-U");
  EXPECT_EQ(m->disc_verdict.layout_accepted, 1);
  EXPECT_STREQ(m->disc_verdict.fingerprint, "");
  EXPECT_NE(std::string(m->game_size_text), "--");

  launcher_model_set_rom(m.get(), other_cue.c_str());
  EXPECT_EQ(m->disc_verdict.status, TRELVIK_DISC_REJECTED);
  EXPECT_STREQ(m->disc_verdict.serial, "SLUS-99999");

  // The player chose no BIOS file: the one compiled into the build.
  EXPECT_STREQ(m->settings.bios_path, "");
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_EQ(m->bios_needs_build, 0);
  EXPECT_STREQ(m->bios_status_text, "Using bundled OpenBIOS.");

  // A readable image of the right size that the build was not made from needs a build.
  const std::string retail = (dir / "SCPH1001.BIN").string();
  disc_fixtures::write_bytes(retail, std::vector<uint8_t>(524288, 0x5A));
  std::strcpy(m->settings.bios_path, retail.c_str());
  launcher_model_refresh_bios_status(m.get());
  EXPECT_EQ(m->bios_ok, 0);
  EXPECT_EQ(m->bios_needs_build, 1);
  EXPECT_STREQ(
      m->bios_status_text,
      "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
      "OpenBIOS).");
}

}  // namespace
