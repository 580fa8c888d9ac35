// The BIOS choice, the setup and Play readiness and the sidecar files against the test's own
// configurations and callbacks, and with the front end's real BIOS check. The test program runs
// from a folder of its own, because the sidecars are also written beside the running program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disc_fixtures.h"
#include "host/bios_choice.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "setup_fixtures.h"

namespace fs = std::filesystem;
using disc_fixtures::TempDir;
using disc_fixtures::write_text;
using setup_fixtures::read_text;

namespace {

// ---- A counting BIOS check that answers what the test put into its record ----

struct FakeBios {
  // By default the check runs (result 1) but accepts nothing, since the answer is zeroed. A test
  // that wants an accepted BIOS has to call bios_answers first.
  int result = 1;
  TrelvikLauncherCBiosVerify answer{};
  std::vector<std::string> asked;
};
// Shared by the plain-function callback and the test bodies, because a C callback without a user
// pointer has nowhere else to keep its record. SetUp replaces it before each test.
FakeBios g_bios;
int fake_bios_verify(const char* path, TrelvikLauncherCBiosVerify* out) {
  g_bios.asked.push_back(path ? path : "(null)");
  // With result 0 the output is left untouched, as from a check that could not run, so the caller
  // cannot take a verdict from it.
  if (g_bios.result) *out = g_bios.answer;
  return g_bios.result;
}
// Replaces the whole record: the paths asked so far are forgotten and result goes back to 1. A
// test that wants a failing check must therefore set result after this call.
void bios_answers(int32_t accepted, int32_t needs_build, const char* message) {
  g_bios = FakeBios{};
  g_bios.answer.accepted = accepted;
  g_bios.answer.needs_build = needs_build;
  snprintf(g_bios.answer.message, sizeof g_bios.answer.message, "%s", message);
}

// One record serves both persist callbacks. The call count is common to them, and the fields tell
// which one ran: game and unused are filled by the paths callback, discs by the disc-set callback,
// bios by either.
struct PersistCall {
  std::string game, bios, unused;
  std::vector<std::string> discs;
  int calls = 0;
};
PersistCall g_persist;
void fake_persist_paths(void* user, const char* game, const char* bios, const char* unused) {
  // The pointer given in persist_user_data has to come back unchanged, otherwise a host could not
  // find its own state in the callback.
  EXPECT_EQ(user, &g_persist);
  ++g_persist.calls;
  // Assigning a null pointer to a std::string is undefined, so these callbacks rely on absent
  // paths arriving as empty strings. The test without a game file checks for exactly that.
  g_persist.game = game;
  g_persist.bios = bios;
  g_persist.unused = unused;
}
void fake_persist_disc_set(void* user, const char* const* paths, int count, const char* bios) {
  EXPECT_EQ(user, &g_persist);
  ++g_persist.calls;
  // Builds a std::string from each of the count pointers, so the record stays readable after the
  // caller's array is gone.
  g_persist.discs.assign(paths, paths + count);
  g_persist.bios = bios;
}

// Does no work. The blocker test needs a non-null preparation callback in the model, and this
// supplies the address.
int fake_prepare(const char*, char*, int, char*, int, TrelvikLauncherCProgressFn, void*) {
  return 0;
}

// Zeroing first leaves every callback and list not set below null or empty. In particular there is
// no preparation callback and no disc set, which the tests for a missing way to build rely on.
TrelvikLauncherCConfig psx_setup_config() {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.console_name = "PLAYSTATION";
  c.system_id = "psx";
  c.bios_choice_offered = 1;
  c.setup_offered = 1;
  c.bios_verify = fake_bios_verify;
  c.persist_paths = fake_persist_paths;
  c.persist_disc_set = fake_persist_disc_set;
  c.persist_user_data = &g_persist;
  return c;
}

// A model whose BIOS check has not been asked yet and whose sidecars go to `dir`.
struct SetupFixture : testing::Test {
  void SetUp() override {
    g_bios = FakeBios{};
    g_persist = PersistCall{};
    // The working folder is one of the places sidecars are written to, so it moves into the
    // temporary folder before a model exists.
    cwd_ = std::make_unique<setup_fixtures::ScopedCwd>(dir_.path());
  }
  void TearDown() override {
    // Leave the temporary folder before dir_ is destroyed. The program's folder is shared by all
    // tests, so its sidecars are removed here, or the next test would find them.
    cwd_.reset();
    setup_fixtures::remove_program_sidecars();
  }
  // Starts a model with the given game and committed BIOS; null leaves either one unset. The
  // settings are local and the configuration is often a temporary, so the model may not go on
  // pointing at either after this returns. Disc entries are different: the tests keep those arrays
  // alive alongside the model.
  std::unique_ptr<LauncherModel> make(const TrelvikLauncherCConfig& c, const char* game = nullptr,
                                      const char* bios = nullptr) {
    LauncherSettings s;
    std::memset(&s, 0, sizeof s);
    if (bios) snprintf(s.bios_path, sizeof s.bios_path, "%s", bios);
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), &s, &c, game);
    // Whatever initialization asked or persisted is dropped, so the tests count their own calls
    // alone. The prepared answer stays, so bios_answers called before make also shapes the check
    // during initialization.
    g_bios.asked.clear();
    g_persist = PersistCall{};
    return m;
  }
  // Declared before cwd_ and so destroyed after it; the folder must outlast the object that made
  // it the working folder.
  TempDir dir_;
  std::unique_ptr<setup_fixtures::ScopedCwd> cwd_;
};

// ---- BIOS request ----

TEST_F(SetupFixture, RequestingTheChosenBiosAgainAsksNothing) {
  write_text(dir_ / "SCPH.BIN", "bios");
  // canonical needs an existing file, hence the write before it. It also resolves symbolic links
  // in the temporary folder's path, which a plain join would leave in and so fail the comparison.
  const std::string absolute = fs::canonical(dir_ / "SCPH.BIN").string();
  struct Case {
    const char* committed;
    const char* request;
  };
  const Case cases[] = {
      {absolute.c_str(), "SCPH.BIN"},  // relative to the working folder: the same file
      {absolute.c_str(), absolute.c_str()},
      {"", ""},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.committed) + " <- " + (c.request ? c.request : "(null)"));
    auto m = make(psx_setup_config(), nullptr, c.committed);
    launcher_model_request_bios_path(m.get(), c.request);
    // An unchanged setting alone would not prove the early return, because the default answer
    // refuses every BIOS. The empty list shows that the check was not reached.
    EXPECT_TRUE(g_bios.asked.empty());
    EXPECT_STREQ(m->settings.bios_path, c.committed);
    EXPECT_EQ(g_persist.calls, 0);
  }
}

TEST_F(SetupFixture, AcceptedBiosIsCommittedResolvedAndRemembered) {
  write_text(dir_ / "ok.bin", "bios");
  const std::string absolute = fs::canonical(dir_ / "ok.bin").string();
  auto m = make(psx_setup_config());
  // Set after make, so the model starts without an accepted BIOS and bios_ok can become 1 through
  // the request.
  bios_answers(1, 0, "Fine.");
  launcher_model_request_bios_path(m.get(), "ok.bin");
  // ASSERT rather than EXPECT, because the next line indexes the list.
  ASSERT_EQ(g_bios.asked.size(), 2u);  // the choice, then the status refresh
  EXPECT_EQ(g_bios.asked[0], absolute);
  EXPECT_STREQ(m->settings.bios_path, absolute.c_str());
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_EQ(read_text(dir_ / "bios.cfg"), absolute + "\n");
  EXPECT_EQ(g_persist.bios, absolute);
}

TEST_F(SetupFixture, RejectedOrUncheckableBiosLeavesTheChoice) {
  struct Case {
    int result;
    int32_t accepted, needs_build;
    const char* message;
    const char* status;
    bool confirm;
  };
  const Case cases[] = {
      {1, 0, 0, "Wrong size.", "Wrong size.", false},
      // A check that could not run counts as a BIOS that needs a build.
      {0, 0, 0, "", "BIOS verification failed.", true},
      {1, 0, 1, "",
       "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or "
       "Use OpenBIOS).",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto m = make(psx_setup_config());
    // Outside the wizard a BIOS that needs a build waits behind a confirmation. With the wizard
    // open the switch would be made at once, as the wizard test below shows.
    m->setup_open = 0;
    bios_answers(c.accepted, c.needs_build, c.message);
    // Must follow bios_answers, which puts result back to 1.
    g_bios.result = c.result;
    launcher_model_request_bios_path(m.get(), "/nowhere/retail.bin");
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_STREQ(m->bios_status_text, c.status);
    EXPECT_EQ(m->bios_confirm_open, c.confirm ? 1 : 0);
    // The path is held as pending only while a confirmation is open. A plain refusal such as
    // "Wrong size." leaves nothing to confirm, so nothing is pending.
    EXPECT_STREQ(m->pending_bios_path, c.confirm ? "/nowhere/retail.bin" : "");
    EXPECT_EQ(g_persist.calls, 0);
    if (c.confirm) {
      launcher_model_bios_confirm_cancel(m.get());
      EXPECT_EQ(m->bios_confirm_open, 0);
      EXPECT_STREQ(m->pending_bios_path, "");
    }
  }
}

// The BIOS to go back to is saved on the first switch and not overwritten by the second: committed
// -> first saves committed, first -> second keeps it. Saving on each switch would make the revert
// land on first.bin, which was never committed.
TEST_F(SetupFixture, WizardSwitchesTwiceAndRevertsToTheBiosBeforeBoth) {
  auto m = make(psx_setup_config(), nullptr, "/bios/committed.bin");
  m->setup_open = 1;
  bios_answers(0, 1, "Needs a build.");
  launcher_model_request_bios_path(m.get(), "/bios/first.bin");
  launcher_model_request_bios_path(m.get(), "/bios/second.bin");
  EXPECT_STREQ(m->settings.bios_path, "/bios/second.bin");
  EXPECT_STREQ(m->previous_bios_path, "/bios/committed.bin");
  EXPECT_EQ(m->bios_switch_uncommitted, 1);
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_STREQ(m->bios_status_text, "Needs a build.");
  EXPECT_EQ(g_persist.calls, 0);  // nothing remembered while uncommitted
  EXPECT_TRUE(launcher_model_setup_needs_bios_regen(m.get()));

  lm_bios_revert_uncommitted(m.get());
  EXPECT_STREQ(m->settings.bios_path, "/bios/committed.bin");
  EXPECT_EQ(m->bios_switch_uncommitted, 0);
  EXPECT_STREQ(m->previous_bios_path, "");
  EXPECT_STREQ(m->pending_bios_path, "");
  // The revert persists once, so the files and the host agree with the restored setting.
  EXPECT_EQ(g_persist.calls, 1);
  EXPECT_EQ(read_text(dir_ / "bios.cfg"), "/bios/committed.bin\n");
}

TEST_F(SetupFixture, GenerateWithoutTheWayToBuildRevertsOrReturnsToTheWizard) {
  // Accepting the confirmation without a preparation callback: back to the wizard's BIOS step
  // with the old BIOS.
  auto m = make(psx_setup_config(), nullptr, "/bios/old.bin");
  m->setup_open = 0;
  // This answer also serves the second half of the test, since make clears the recorded paths but
  // not the answer.
  bios_answers(0, 1, "Needs a build.");
  launcher_model_request_bios_path(m.get(), "/bios/new.bin");
  ASSERT_EQ(m->bios_confirm_open, 1);
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_STREQ(m->settings.bios_path, "/bios/old.bin");
  EXPECT_EQ(m->bios_switch_uncommitted, 0);
  EXPECT_EQ(m->setup_open, 1);
  EXPECT_EQ(m->setup_step, 1);
  // Going back to the wizard must not leave a job marked as running, because that flag alone
  // blocks both Play and a rebuild.
  EXPECT_EQ(m->job_running, 0);

  // Without the setup wizard offered the switch is dropped at once.
  TrelvikLauncherCConfig c = psx_setup_config();
  c.setup_offered = 0;
  auto plain = make(c, nullptr, "/bios/old.bin");
  launcher_model_request_bios_path(plain.get(), "/bios/new.bin");
  // Generation is requested here by the Play route and then by the confirmation. After both, the
  // old BIOS must be in the settings and the wizard must still be closed.
  launcher_model_bios_play_generate(plain.get());
  launcher_model_bios_confirm_accept(plain.get());
  EXPECT_STREQ(plain->settings.bios_path, "/bios/old.bin");
  EXPECT_EQ(plain->setup_open, 0);
}

// ---- Readiness ----

TEST_F(SetupFixture, RebuildBlockersComeInTheirOrder) {
  // The function reports one blocker at a time, the first that applies. Each step below removes
  // the reported one and leaves the later ones standing, so the next message proves the order:
  // job, preparation callback, game file, complete set, disc verdict.
  write_text(dir_ / "disc1.bin", std::string(4096, 'a'));
  write_text(dir_ / "disc2.bin", std::string(4096, 'b'));
  const std::string d1 = (dir_ / "disc1.bin").string(), d2 = (dir_ / "disc2.bin").string();
  // This file is not created, so the second slot has a path but no disc behind it.
  const std::string missing = (dir_ / "disc2-missing.bin").string();
  const TrelvikLauncherCDiscEntry discs[2] = {{1, nullptr, d1.c_str()},
                                              {2, nullptr, missing.c_str()}};
  TrelvikLauncherCConfig c = psx_setup_config();
  c.discs = discs;
  c.disc_count = 2;
  auto m = make(c, nullptr, "/bios/retail.bin");
  m->bios_needs_build = 1;

  m->job_running = 1;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()),
               "Wait for the current job to finish");
  m->job_running = 0;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()),
               "Generate is unavailable (project/SDK not found)");
  m->prepare = fake_prepare;
  launcher_model_set_rom(m.get(), nullptr);
  // Set again after the game file changed, so that this step does not depend on what that call
  // does to the flag.
  m->bios_needs_build = 1;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Select a disc image first");
  launcher_model_set_rom(m.get(), d1.c_str());
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()),
               "Locate every disc of the set first");
  // Slots count from 0, so index 1 is the disc numbered 2.
  launcher_model_set_disc_path(m.get(), 1, d2.c_str());
  // The verdict is written by hand because the files are 4096 equal letters, not disc images. This
  // way the test chooses the verdict itself.
  m->disc_verdict.status = TRELVIK_DISC_REJECTED;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Disc image not accepted");
  EXPECT_FALSE(launcher_model_can_start_bios_regen(m.get()));
  m->disc_verdict.status = TRELVIK_DISC_ACCEPTED;
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
  EXPECT_TRUE(launcher_model_can_start_bios_regen(m.get()));
  m->bios_needs_build = 0;
  // No blocker does not mean that a rebuild can start: here nothing needs building, so the blocker
  // is null and starting is still refused. Callers need both answers.
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
  EXPECT_FALSE(launcher_model_can_start_bios_regen(m.get()));
}

TEST_F(SetupFixture, PlayFinishAndBiosBlockFollowTheGameDiscAndBios) {
  write_text(dir_ / "game.bin", std::string(4096, 'g'));
  const std::string game = (dir_ / "game.bin").string();
  TrelvikLauncherCConfig c = psx_setup_config();
  // Before make, so that the check during initialization already finds an accepted BIOS.
  bios_answers(1, 0, "OK.");
  auto m = make(c, game.c_str(), "/bios/retail.bin");
  struct Case {
    const char* what;
    int32_t verdict;
    uint8_t bios_ok, needs_build, job;
    bool launch, finish, blocks;
  };
  const Case cases[] = {
      {"ready", TRELVIK_DISC_ACCEPTED, 1, 0, 0, true, true, false},
      {"warned disc", TRELVIK_DISC_ACCEPTED_WARNING, 1, 0, 0, true, true, false},
      {"disc unchecked", TRELVIK_DISC_NOT_CHECKED, 1, 0, 0, false, false, false},
      {"disc rejected", TRELVIK_DISC_REJECTED, 1, 0, 0, false, false, false},
      {"BIOS refused", TRELVIK_DISC_ACCEPTED, 0, 0, 0, false, false, true},
      {"BIOS needs a build", TRELVIK_DISC_ACCEPTED, 0, 1, 0, false, false, true},
      {"job running", TRELVIK_DISC_ACCEPTED, 1, 0, 1, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each row writes all four inputs, so no row depends on the one before it. Blocking by the
    // BIOS is not the opposite of being able to launch: with a rejected disc or a running job Play
    // is refused, yet the BIOS is not the reason.
    m->disc_verdict.status = k.verdict;
    m->bios_ok = k.bios_ok;
    m->bios_needs_build = k.needs_build;
    m->job_running = k.job;
    EXPECT_EQ(launcher_model_can_launch(m.get()), k.launch);
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), k.finish);
    EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), k.blocks);
  }
  // The last row left a job running; the checks below need a model that is ready again.
  m->job_running = 0;
  m->bios_ok = 1;
  m->disc_verdict.status = TRELVIK_DISC_ACCEPTED;
  // The open BIOS never blocks Play.
  m->settings.bios_path[0] = 0;
  m->bios_needs_build = 1;
  EXPECT_FALSE(launcher_model_bios_blocks_play(m.get()));
  m->bios_needs_build = 0;

  // Setup needs a preparation when the host says so.
  m->preparation_required = 1;
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
  m->prepared = 1;
  m->setup_open = 1;
  // A leftover status, so that the empty text afterwards shows that finishing the setup cleared
  // it.
  snprintf(m->job_status_text, sizeof m->job_status_text, "old");
  launcher_model_finish_setup(m.get());
  EXPECT_EQ(m->setup_open, 0);
  EXPECT_STREQ(m->job_status_text, "");

  // Netplay takes only an accepted disc with a fingerprint.
  EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
  m->netplay_available = 1;
  m->disc_verdict.layout_accepted = 1;
  EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
  snprintf(m->disc_verdict.fingerprint, sizeof m->disc_verdict.fingerprint, "%s",
           std::string(64, 'a').c_str());
  EXPECT_TRUE(launcher_model_netplay_disc_ok(m.get()));
  // A disc accepted with a warning can be played, as the table above shows, but netplay refuses it
  // even with its fingerprint and layout in place.
  m->disc_verdict.status = TRELVIK_DISC_ACCEPTED_WARNING;
  EXPECT_FALSE(launcher_model_netplay_disc_ok(m.get()));
}

TEST_F(SetupFixture, PlayNeedsEveryConfiguredChecksumOfACartridge) {
  write_text(dir_ / "game.sfc", std::string(2048, 'c'));
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  c.console_name = "SNES";
  c.has_expected_crc32 = 1;
  c.expected_crc32 = 0x12345678;
  c.rom_patch_offered = 1;
  // The file's checksum is not the expected one, so Play starts out refused. The flag is then set
  // by hand instead of crafting a matching file.
  auto m = make(c, (dir_ / "game.sfc").c_str());
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  m->crc32_ok = 1;
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
  m->settings.rom_patch_enabled = 1;  // a patch switched on without its file
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
}

// ---- Sidecar files ----

TEST(SidecarPath, FolderAndNameJoinWithOneSeparator) {
  struct Case {
    const char* dir;
    const char* name;
    const char* path;
  };
  // A slash or a backslash at the end of the folder counts as the separator, and one is added if
  // neither is there. A null or empty folder gives the bare name, which means the working folder.
  const Case cases[] = {
      {"/opt/game/", "rom.cfg", "/opt/game/rom.cfg"},
      {"/opt/game", "rom.cfg", "/opt/game/rom.cfg"},
      {"C:\\game\\", "bios.cfg", "C:\\game\\bios.cfg"},
      {nullptr, "disc.cfg", "disc.cfg"},
      {"", "disc.cfg", "disc.cfg"},
  };
  for (const Case& c : cases) {
    char out[1200];
    ASSERT_TRUE(lm_sidecar_path(c.dir, c.name, out, sizeof out)) << c.path;
    EXPECT_STREQ(out, c.path);
  }
  char out[1200];
  EXPECT_FALSE(lm_sidecar_path("/opt", "", out, sizeof out));
  EXPECT_FALSE(lm_sidecar_path("/opt", nullptr, out, sizeof out));
  // The limit is 1100 bytes with the terminator, below the 1200 offered here: 1091 + 1 separator +
  // 7 for the name + 1 terminator = 1100 fits, one more character does not. An overlong path is
  // refused, not cut short.
  EXPECT_TRUE(lm_sidecar_path(std::string(1091, 'd').c_str(), "rom.cfg", out, sizeof out));
  EXPECT_FALSE(lm_sidecar_path(std::string(1092, 'd').c_str(), "rom.cfg", out, sizeof out));
}

TEST_F(SetupFixture, DiscSetGoesIntoDiscCfgOnlyWhenOneOfItsFilesOpens) {
  const std::string d[3] = {(dir_ / "d1.bin").string(), (dir_ / "d2.bin").string(),
                            (dir_ / "d3.bin").string()};
  const TrelvikLauncherCDiscEntry discs[3] = {
      {1, nullptr, d[0].c_str()}, {2, nullptr, d[1].c_str()}, {3, nullptr, d[2].c_str()}};
  TrelvikLauncherCConfig c = psx_setup_config();
  c.discs = discs;
  c.disc_count = 3;
  // Without a disc-set callback the host is told through persist_paths instead, which is why the
  // game path is checked below.
  c.persist_disc_set = nullptr;
  auto m = make(c, "/g/chosen.bin");
  // None of the three files exists yet, so disc.cfg falls back to the one chosen path.
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(read_text(dir_ / "disc.cfg"), "/g/chosen.bin\n");

  // The chosen file took the selected slot; the others keep the set's paths.
  std::vector<std::string> slots;
  for (int32_t i = 0; i < 3; ++i) slots.push_back(launcher_model_disc_path(m.get(), i));
  EXPECT_EQ(slots, (std::vector<std::string>{"/g/chosen.bin", d[1], d[2]}));
  // One readable file is enough for the whole set to be written. The other two lines name files
  // that still do not exist.
  write_text(d[1], "disc two");
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(read_text(dir_ / "disc.cfg"), slots[0] + "\n" + slots[1] + "\n" + slots[2] + "\n");
  EXPECT_EQ(read_text(dir_ / "rom.cfg"), "/g/chosen.bin\n");
  EXPECT_EQ(g_persist.game, "/g/chosen.bin");

  // The host's disc-set callback gets every slot when it has one.
  m->persist_disc_set = fake_persist_disc_set;
  g_persist = PersistCall{};
  lm_persist_setup_sidecars(m.get());
  // Exactly one call: the disc-set callback takes the place of the paths callback and does not
  // come in addition to it.
  EXPECT_EQ(g_persist.calls, 1);
  EXPECT_EQ(g_persist.discs, slots);
}

TEST_F(SetupFixture, NoGameFileRemovesRomCfgFromAllThreeFolders) {
  TempDir built;
  const fs::path program_dir = setup_fixtures::program_dir();
  const fs::path folders[3] = {dir_.path(), program_dir, built.path()};
  // Old entries in each folder. One left behind would bring back a game that is no longer chosen.
  for (const fs::path& f : folders) write_text(f / "rom.cfg", "/old/game.bin\n");

  auto m = make(psx_setup_config());
  // The rebuilt program itself is not created; its path is enough to name the third folder.
  snprintf(m->relaunch_exe_path, sizeof m->relaunch_exe_path, "%s",
           (built / "psxtrelvik").c_str());
  lm_persist_setup_sidecars(m.get());
  for (const fs::path& f : folders) EXPECT_FALSE(fs::exists(f / "rom.cfg")) << f;
  EXPECT_EQ(g_persist.calls, 1);
  // The host is still called without a game file and gets empty strings, so it can forget its own
  // copy too.
  EXPECT_EQ(g_persist.game, "");
  EXPECT_EQ(g_persist.bios, "");
  EXPECT_EQ(g_persist.unused, "");

  launcher_model_set_rom(m.get(), "/g/new.bin");
  lm_persist_setup_sidecars(m.get());
  for (const fs::path& f : folders) EXPECT_EQ(read_text(f / "rom.cfg"), "/g/new.bin\n") << f;
  EXPECT_FALSE(fs::exists(dir_ / "bios.cfg"));  // the open BIOS is not remembered
}

// In a program's folder (the running one's, a rebuilt one's) the sidecars name a file inside
// that folder relative to it, so a copy of the folder remembers its own game; the host reads
// them back from the folder they lie in. The working folder, when it is not the program's, and
// any file outside get the path as it was chosen.
TEST_F(SetupFixture, SidecarsInAProgramsFolderNameItsFilesRelativeToIt) {
  TempDir built;
  const fs::path program = setup_fixtures::program_dir();
  struct Case {
    const char* what;
    bool in_program_folder;  // the working folder is the program's
    fs::path game, bios;
    std::string working, beside, rebuilt;  // rom.cfg's text in the three folders
    std::string bios_beside;               // bios.cfg's text beside the program
  };
  const Case cases[] = {
      {"a game beside the program", false, program / "g.bin", program / "bios" / "x.bin",
       (program / "g.bin").string(), "g.bin", (program / "g.bin").string(), "bios/x.bin"},
      {"a game beside the rebuilt program", false, built / "new.bin", "", (built / "new.bin").string(),
       (built / "new.bin").string(), "new.bin", "(missing)"},
      {"a game elsewhere", false, dir_ / "mine.bin", dir_ / "b.bin", (dir_ / "mine.bin").string(),
       (dir_ / "mine.bin").string(), (dir_ / "mine.bin").string(), (dir_ / "b.bin").string()},
      {"started in the program's folder", true, program / "g.bin", "", "g.bin", "g.bin",
       (program / "g.bin").string(), "(missing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The program's folder outlives each round. Without this, a bios.cfg from an earlier round
    // would be found where "(missing)" is expected.
    setup_fixtures::remove_program_sidecars();
    std::unique_ptr<setup_fixtures::ScopedCwd> in_program;
    // Entered before the model is made and held until the round ends, so the save sees the
    // program's folder as the working one.
    if (c.in_program_folder) in_program = std::make_unique<setup_fixtures::ScopedCwd>(program);
    auto m = make(psx_setup_config(), c.game.c_str(), c.bios.c_str());
    snprintf(m->relaunch_exe_path, sizeof m->relaunch_exe_path, "%s", (built / "psxtrelvik").c_str());
    lm_persist_setup_sidecars(m.get());
    // When both are the same folder, working and beside describe one file, and the relative form
    // is what it must hold.
    const fs::path working = c.in_program_folder ? program : dir_.path();
    EXPECT_EQ(read_text(working / "rom.cfg"), c.working + "\n");
    EXPECT_EQ(read_text(program / "rom.cfg"), c.beside + "\n");
    EXPECT_EQ(read_text(built / "rom.cfg"), c.rebuilt + "\n");
    EXPECT_EQ(read_text(program / "disc.cfg"), c.beside + "\n");
    // "(missing)" is what read_text gives for an absent file, so no line end is added to it.
    EXPECT_EQ(read_text(program / "bios.cfg"), c.bios_beside == "(missing)" ? c.bios_beside : c.bios_beside + "\n");
  }

  // A disc set: each slot on its line, relative where it lies inside the folder.
  setup_fixtures::remove_program_sidecars();
  // One file of the set has to open, or disc.cfg would hold the chosen game alone.
  write_text(built / "d1.bin", "disc one");
  const std::string d1 = (built / "d1.bin").string(), d2 = (built / "d2.bin").string();
  const std::string away = (dir_ / "d3.bin").string();
  const TrelvikLauncherCDiscEntry discs[3] = {
      {1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}, {3, nullptr, away.c_str()}};
  TrelvikLauncherCConfig c = psx_setup_config();
  c.discs = discs;
  c.disc_count = 3;
  c.persist_disc_set = nullptr;
  auto m = make(c, d1.c_str());
  snprintf(m->relaunch_exe_path, sizeof m->relaunch_exe_path, "%s", (built / "psxtrelvik").c_str());
  lm_persist_setup_sidecars(m.get());
  // d2.bin does not exist but is still shortened, so the form depends on where the path lies and
  // not on the file. The third disc is outside the folder and keeps its full path.
  EXPECT_EQ(read_text(built / "disc.cfg"), "d1.bin\nd2.bin\n" + away + "\n");
  EXPECT_EQ(read_text(dir_ / "disc.cfg"), d1 + "\n" + d2 + "\n" + away + "\n");
}

TEST_F(SetupFixture, FailedSidecarWriteKeepsTheOldFile) {
  write_text(dir_ / "rom.cfg", "/old/game.bin\n");
  auto m = make(psx_setup_config(), "/a/much/longer/path/to/the/new/game.bin");
  {
    // The new line is 40 bytes and cannot fit in 8. The old content is 14 bytes, so a write in
    // place would also show as a damaged file. The limit covers just the save and ends with this
    // block.
    setup_fixtures::FileSizeLimit limit(8);
    lm_persist_setup_sidecars(m.get());
  }
  EXPECT_EQ(read_text(dir_ / "rom.cfg"), "/old/game.bin\n");
  // A failed save must also clean up after itself, or each failure would leave another partial
  // file in the folder.
  setup_fixtures::expect_no_temporaries(dir_.path());
}

// ---- With the front end's BIOS check ----

TEST_F(SetupFixture, FrontEndCheckAsksToSwitchForAnUnknownImageAndTakesTheBuildsOwn) {
  std::vector<uint8_t> unknown(524288);
  // 512 KiB, the size of a PlayStation BIOS, filled with a pattern that starts 3, 10, 17 and
  // repeats every 256 bytes. The content is what makes it unknown, not a wrong size.
  for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = uint8_t(i * 7 + 3);
  disc_fixtures::write_bytes(dir_ / "retail.bin", unknown);
  TrelvikLauncherCConfig c = psx_setup_config();
  c.bios_verify = zu_bios_verify;
  auto m = make(c);
  m->setup_open = 0;

  const std::string retail = fs::canonical(dir_ / "retail.bin").string();
  launcher_model_request_bios_path(m.get(), retail.c_str());
  EXPECT_EQ(m->bios_confirm_open, 1);
  EXPECT_STREQ(m->pending_bios_path, retail.c_str());
  EXPECT_STREQ(m->bios_status_text,
               "This BIOS is not compiled into the current build. Generate & rebuild to switch "
               "(or use OpenBIOS).");
  EXPECT_STREQ(m->settings.bios_path, "");
  // Clears the pending choice, so the closed confirmation checked below belongs to the second
  // request.
  launcher_model_bios_confirm_cancel(m.get());

  const std::string own = fs::canonical(PSX_OPENBIOS_IMAGE).string();
  launcher_model_request_bios_path(m.get(), own.c_str());
  EXPECT_STREQ(m->settings.bios_path, own.c_str());
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_EQ(m->bios_needs_build, 0);
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_EQ(read_text(dir_ / "bios.cfg"), own + "\n");
  // The image lies outside the program's folder, so this copy also holds the full path and not a
  // relative one.
  EXPECT_EQ(read_text(setup_fixtures::program_dir() / "bios.cfg"), own + "\n");
}

}  // namespace
