// Memory cards, accessories, the audio device, battery saves, the password record and the MSU-1
// and ROM patches against the test's own files, with the card writer of the launcher and the
// card summary of the devices behind the host's inspection callback.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "disc_fixtures.h"
#include "launcher/crc32.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/memcard_format.h"
#include "launcher/sha1.h"
#include "patch_builders.h"
#include "setup_fixtures.h"

namespace fs = std::filesystem;
using disc_fixtures::read_bytes;
using disc_fixtures::TempDir;
using disc_fixtures::write_bytes;
using disc_fixtures::write_text;
using setup_fixtures::FileSizeLimit;
using setup_fixtures::read_text;

namespace {

// The host's card check as the front end makes it: the devices' summary of the file.
int summary_inspect(const char* path, TrelvikLauncherCMemcard* out) {
  // The two calls report success in opposite ways: memcard_summary_path returns 0 for success,
  // this callback returns 1. A return of 1 means only that the file could be summarised; whether
  // it is a good card is told by out->valid.
  if (!path || !path[0] || !out) return 0;
  MemcardSummary s;
  if (memcard_summary_path(path, &s) != 0) return 0;
  out->valid = s.valid;
  out->used_blocks = s.used_blocks;
  // A PlayStation card has sixteen blocks, the first of which holds the directory, so fifteen are
  // left for saves.
  for (int i = 0; i < 15; ++i) out->block_in_use[i] = s.in_use[i];
  return 1;
}

// The game path may be null, for tests that need no ROM. The model is initialised in place on the
// heap and owned by the caller.
std::unique_ptr<LauncherModel> make(const TrelvikLauncherCConfig& c, const char* game = nullptr) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &c, game);
  return m;
}

// With every byte zero, all offers are off and all callbacks and paths are null, so a test turns
// on just what it needs.
TrelvikLauncherCConfig zero_config() {
  TrelvikLauncherCConfig c;
  std::memset(&c, 0, sizeof c);
  return c;
}

// A SHA-1 is 20 bytes, so its text takes 40 hex digits and the terminator, 41 characters in all.
std::string sha1_of(const Bytes& b) {
  uint8_t d[20];
  char hex[41];
  trelvikui_sha1_compute(b.data(), b.size(), d);
  trelvikui_sha1_hex(d, hex);
  return hex;
}

// ---- Memory cards ----

TEST(LauncherMedia, NewCardIsBlankValidAndMarkedNew) {
  TempDir dir;
  TrelvikLauncherCConfig c = zero_config();
  c.console_name = "PLAYSTATION";
  c.memcard_inspect = summary_inspect;
  auto m = make(c);
  const std::string card = (dir / "card1.mcd").string();
  launcher_model_new_memcard(m.get(), 0, card.c_str());
  EXPECT_EQ(fs::file_size(card), uint64_t(TRELVIKUI_MEMCARD_SIZE));
  EXPECT_STREQ(m->settings.memcard_path[0], card.c_str());
  EXPECT_EQ(m->memcard_new[0], 1);
  // The card is passed to the inspection callback as soon as it is written, so the model already
  // knows that it is valid and has no block in use.
  EXPECT_EQ(m->memcard_inspected[0], 1);
  EXPECT_EQ(m->memcard_valid[0], 1);
  EXPECT_EQ(m->memcard_block_use[0], 0);

  // Choosing a card clears the mark; a card that cannot be written changes nothing.
  launcher_model_set_memcard_path(m.get(), 0, card.c_str());
  EXPECT_EQ(m->memcard_new[0], 0);
  // The parent directories do not exist, so the file cannot be created. The slot must then keep
  // its empty path and not point at a card that is not there.
  launcher_model_new_memcard(m.get(), 1, (dir / "no" / "such" / "card.mcd").c_str());
  EXPECT_STREQ(m->settings.memcard_path[1], "");
  EXPECT_EQ(m->memcard_new[1], 0);
  launcher_model_new_memcard(m.get(), 2, card.c_str());  // no third slot

  // The expectation is built from the value found, so the test does not depend on whether a card
  // slot starts enabled.
  const int32_t before = m->settings.memcard_enabled[1];
  launcher_model_toggle_memcard(m.get(), 1);
  EXPECT_EQ(m->settings.memcard_enabled[1], before ? 0 : 1);
}

// ---- Accessories, audio, switches ----

TEST(LauncherMedia, SolarInputsAreTrimmedAndHeldInRange) {
  TrelvikLauncherCConfig c = zero_config();
  c.solar_offered = 1;
  auto m = make(c);
  struct Case {
    int32_t in, out;
  };
  // Values are held between 300 and 1200: 250 is raised, 5000 is lowered and 800 passes unchanged.
  for (const Case& k : {Case{250, 300}, Case{5000, 1200}, Case{800, 800}}) {
    launcher_model_set_solar_full_sun(m.get(), k.in);
    EXPECT_EQ(m->settings.solar_full_sun, k.out) << k.in;
  }
  // The manual step has its upper end at 8, so 12 is cut to it.
  launcher_model_set_solar_manual_step(m.get(), 12);
  EXPECT_EQ(m->settings.solar_manual_step, 8);
  launcher_model_set_solar_zip(m.get(), " \t 90210 \t");
  EXPECT_STREQ(m->settings.solar_zip, "90210");
  launcher_model_set_solar_country(m.get(), "  DE  ");
  EXPECT_STREQ(m->settings.solar_country, "DE");
  // Null clears the field, just as an empty text would.
  launcher_model_set_solar_zip(m.get(), nullptr);
  EXPECT_STREQ(m->settings.solar_zip, "");

  // Not offered: nothing changes.
  auto off = make(zero_config());
  // Had the offer been ignored, the field would now hold 300, the lower end of the range.
  launcher_model_set_solar_full_sun(off.get(), 250);
  EXPECT_EQ(off->settings.solar_full_sun, 0);
}

// A cartridge check that knows one ROM and reports whether a save came with it.
int fake_tpak_inspect(const char* rom, const char* save, TrelvikLauncherCTpakInfo* out) {
  // An unknown ROM returns 0 and leaves the record untouched. The kind depends on whether a save
  // path is passed, so a test can see from it that a newly chosen save led to another inspection.
  if (std::strcmp(rom, "/gb/red.gb") != 0) return 0;
  out->valid = 1;
  out->kind = save ? 2 : 1;
  snprintf(out->title, sizeof out->title, "RED");
  return 1;
}

TEST(LauncherMedia, AccessorySwitchesFollowTheirOffers) {
  TrelvikLauncherCConfig c = zero_config();
  c.virtual_stylus_offered = 1;
  c.integer_scale_offered = 1;
  c.tpak_slot_count = 2;
  c.tpak_inspect = fake_tpak_inspect;
  auto m = make(c);
  EXPECT_TRUE(launcher_model_virtual_stylus_enabled(m.get()));  // fresh settings: on
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_FALSE(launcher_model_virtual_stylus_enabled(m.get()));
  launcher_model_toggle_virtual_stylus(m.get());
  EXPECT_EQ(m->settings.virtual_stylus, 1);

  launcher_model_toggle_integer_scale(m.get());
  EXPECT_EQ(m->settings.integer_scale, 1);
  launcher_model_toggle_hdpack(m.get());  // not offered
  EXPECT_EQ(m->settings.hd_pack, 0);

  EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 1));
  launcher_model_set_tpak_rom(m.get(), 1, "/gb/red.gb");
  // Choosing a ROM also switches the slot on; no separate toggle is needed.
  EXPECT_EQ(m->settings.tpak_state[1], 1);
  EXPECT_EQ(m->tpak_info_valid[1], 1);
  EXPECT_STREQ(m->tpak_info[1].title, "RED");
  EXPECT_EQ(m->tpak_info[1].kind, 1);
  launcher_model_set_tpak_save(m.get(), 1, "/gb/red.sav");
  EXPECT_EQ(m->tpak_info[1].kind, 2);
  // Switching off keeps the chosen ROM, while clearing forgets the path and the inspection result
  // as well.
  launcher_model_toggle_tpak(m.get(), 1);
  EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 1));
  launcher_model_clear_tpak(m.get(), 1);
  EXPECT_EQ(m->tpak_info_valid[1], 0);
  EXPECT_STREQ(m->settings.tpak_rom_path[1], "");
  EXPECT_EQ(m->settings.tpak_state[1], 0);
  launcher_model_set_tpak_rom(m.get(), 2, "/gb/blue.gb");  // beyond the offered slots
  EXPECT_STREQ(m->settings.tpak_rom_path[2], "");

  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
  launcher_model_set_audio_device(m.get(), "USB Headset");
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "USB Headset");
  launcher_model_set_audio_device(m.get(), nullptr);
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
}

TEST(LauncherMedia, ZapperTogglesAreStoredInTheBindingsFile) {
  TempDir dir;
  const std::string binds = (dir / "keybinds.ini").string();
  // The path is kept globally, outside the model. It is reset at the end of the test, so later
  // tests do not write into a directory that has been removed.
  launcher_binds_keep_paths(nullptr, binds.c_str());
  TrelvikLauncherCConfig c = zero_config();
  c.console_name = "NES";
  c.zapper_offered = 1;
  auto m = make(c);
  launcher_model_toggle_zapper_mouse(m.get());
  EXPECT_EQ(m->zapper_mouse, 1);
  // One toggle writes the whole section, so the crosshair's value appears although only the mouse
  // was changed.
  EXPECT_NE(read_text(binds).find("[zapper]\nmouse = true\ncrosshair = false\n"), std::string::npos)
      << read_text(binds);
  launcher_model_toggle_zapper_crosshair(m.get());
  EXPECT_NE(read_text(binds).find("[zapper]\nmouse = true\ncrosshair = true\n"), std::string::npos);

  auto off = make(zero_config());
  launcher_model_toggle_zapper_mouse(off.get());
  EXPECT_EQ(off->zapper_mouse, 0);
  launcher_binds_keep_paths(nullptr, nullptr);
}

// ---- Battery save ----

TEST(LauncherMedia, ImportedBatterySaveKeepsTheOldOneAsBak) {
  TempDir dir;
  const std::string save = (dir / "game.srm").string();
  write_text(dir / "first.srm", "first save");
  write_text(dir / "second.srm", "second save");
  TrelvikLauncherCConfig c = zero_config();
  c.sram_path = save.c_str();
  auto m = make(c);

  // An import first copies the present save to .bak, then replaces it. With no save present there
  // is nothing to copy, and no .bak appears.
  launcher_model_import_sram(m.get(), (dir / "first.srm").c_str());
  EXPECT_EQ(read_text(save), "first save");
  EXPECT_FALSE(fs::exists(save + ".bak"));  // nothing to keep yet

  launcher_model_import_sram(m.get(), (dir / "second.srm").c_str());
  EXPECT_EQ(read_text(save), "second save");
  EXPECT_EQ(read_text(save + ".bak"), "first save");

  // Clearing also makes a backup before it deletes. There is a single .bak, so "second save" takes
  // the place of "first save" in it.
  launcher_model_clear_sram(m.get());
  EXPECT_FALSE(fs::exists(save));
  EXPECT_EQ(read_text(save + ".bak"), "second save");
  // The source is missing, so the import must not leave an empty save behind.
  launcher_model_import_sram(m.get(), (dir / "missing.srm").c_str());
  EXPECT_FALSE(fs::exists(save));
}

// ---- Password record ----

TEST(LauncherMedia, PasswordRecordIsWrittenOnlyForTwelveDigitsOneToEight) {
  TempDir dir;
  const std::string file = (dir / "game.sav").string();
  TrelvikLauncherCConfig c = zero_config();
  c.password_record_path = file.c_str();
  // The record starts at this offset in the file, so the writer has to seek and must not treat the
  // file as its own from the first byte.
  c.password_record_offset = 4096;
  auto m = make(c);
  // In turn: eleven digits, thirteen digits, a 0, a 9, a letter and an empty text. None of them
  // may even create the file.
  for (const char* bad : {"1234-5678-123", "1234-5678-12345", "1234-5678-1230", "1234-5678-1239",
                          "1234-5678-12a4", ""}) {
    launcher_model_password_commit(m.get(), bad);
    EXPECT_FALSE(fs::exists(file)) << bad;
  }
  // Spaces, dashes and the line end are skipped, leaving twelve digits.
  launcher_model_password_commit(m.get(), "1234 5678-8765\n");
  // The record is 22 bytes long: 8 of signature, one byte of value 1, 12 digits and a check byte.
  // 4096 + 22 = 4118.
  ASSERT_EQ(fs::file_size(file), 4118u);
  const std::vector<uint8_t> bytes = read_bytes(file);
  // The file did not exist, so the gap before the record must read as zeros.
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
  const uint8_t* rec = bytes.data() + 4096;
  // The eighth byte compared is the zero after the seven letters, which is part of the signature.
  EXPECT_EQ(std::memcmp(rec, "KVQPASS\0", 8), 0);
  EXPECT_EQ(rec[8], 1);
  // Digits are stored as the numbers 1 to 8, not as their character codes.
  const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
  EXPECT_EQ(std::memcmp(rec + 9, digits, 12), 0);
  EXPECT_EQ(rec[21], lm_password_check_byte(digits));
  EXPECT_STREQ(m->password_text, "1234-5678-8765");  // the reader takes what the writer wrote

  // A longer file keeps its other bytes.
  std::vector<uint8_t> big(8192, 0x77);
  write_bytes(file, big);
  launcher_model_password_commit(m.get(), "1111-2222-3333");
  const std::vector<uint8_t> after = read_bytes(file);
  ASSERT_EQ(after.size(), 8192u);
  // Bytes 4095 and 4118 are the direct neighbours of the record, so an overrun by one at either
  // end would show here.
  EXPECT_EQ(after[4095], 0x77);
  EXPECT_EQ(after[4118], 0x77);
  EXPECT_STREQ(m->password_text, "1111-2222-3333");
}

TEST(LauncherMedia, PasswordTextFileTakesTheTextAsGiven) {
  TempDir dir;
  const std::string file = (dir / "password.txt").string();
  TrelvikLauncherCConfig c = zero_config();
  c.password_text_path = file.c_str();
  auto m = make(c);
  // The rules for twelve digits do not apply to a text file. The line end is added only in the
  // file; the model shows the text without it.
  launcher_model_password_commit(m.get(), "ABC 123");
  EXPECT_EQ(read_text(file), "ABC 123\n");
  EXPECT_STREQ(m->password_text, "ABC 123");
}

// ---- Paths of the patches ----

TEST(LauncherMedia, PatchTargetAndCacheExtension) {
  struct Msu {
    const char* game;
    const char* target;
  };
  // ".msu1" goes before the last extension, or at the end if there is none. A dot in a directory
  // name is no extension, and in "A.b.smc" only ".smc" counts.
  for (const Msu& k : {Msu{"/g/Game.sfc", "/g/Game.msu1.sfc"}, Msu{"/g/Game", "/g/Game.msu1"},
                       Msu{"/g.d/Game", "/g.d/Game.msu1"}, Msu{"C:\\g\\A.b.smc", "C:\\g\\A.b.msu1.smc"}}) {
    char out[600];
    lm_msu1_target_path(k.game, out);
    EXPECT_STREQ(out, k.target);
  }
  struct Ext {
    const char* path;
    const char* ext;
  };
  // An extension is kept up to eleven characters after the dot, as in ".abcdefghijk". With twelve,
  // or with none in the file name itself, ".rom" is used.
  for (const Ext& k : {Ext{"/g/x.sfc", ".sfc"}, Ext{"/g/x.verylongextension", ".rom"},
                       Ext{"/g/x", ".rom"}, Ext{"/g.d/x", ".rom"}, Ext{"/g/x.abcdefghijk", ".abcdefghijk"},
                       Ext{"/g/x.abcdefghijkl", ".rom"}}) {
    EXPECT_STREQ(lm_path_extension(k.path), k.ext) << k.path;
  }
}

// ---- ROM patch into the cache ----

struct PatchFixture : testing::Test {
  void SetUp() override {
    rom_.assign(4096, 0);
    // The multiplier is odd, so the 256 byte values all differ before the pattern repeats, and a
    // patch written a few bytes off would not compare equal.
    for (size_t i = 0; i < rom_.size(); ++i) rom_[i] = uint8_t(i * 13);
    game_ = (dir_ / "Game.sfc").string();
    write_bytes(game_, rom_);
    sha1_ = sha1_of(rom_);
    // This points into sha1_, which therefore must not change while a model uses the list.
    sha1_list_[0] = sha1_.c_str();
    patch_ = make_ips({{0x10, bytes_of("HELLO"), 0, 0}});
    patch_path_ = (dir_ / "fix.ips").string();
    write_bytes(patch_path_, patch_);
    fs::create_directories(dir_ / "cache");
    cache_dir_ = (dir_ / "cache").string();
  }
  // The model verifies the game against the one listed hash at init. Setting the patch also
  // switches it on, so the tests can prepare it straight away.
  std::unique_ptr<LauncherModel> make_patch_model() {
    TrelvikLauncherCConfig c = zero_config();
    c.console_name = "SNES";
    c.expected_sha1 = sha1_list_;
    c.expected_sha1_count = 1;
    c.rom_patch_offered = 1;
    c.patch_cache_dir = cache_dir_.c_str();
    auto m = make(c, game_.c_str());
    launcher_model_set_rom_patch(m.get(), patch_path_.c_str());
    return m;
  }
  // The name joins the hashes of the source and the patch with the game's extension, so changing
  // either one leads to another file and an old result is never taken for the new one.
  std::string cache_name() const {
    return cache_dir_ + "/" + sha1_ + "-" + sha1_of(patch_) + ".sfc";
  }
  // Builds the expected ROM independently of the launcher's patcher: the five bytes at 0x10 are
  // replaced and the length stays the same.
  Bytes patched() const {
    Bytes b = rom_;
    std::memcpy(b.data() + 0x10, "HELLO", 5);
    return b;
  }
  TempDir dir_;
  Bytes rom_, patch_;
  std::string game_, sha1_, patch_path_, cache_dir_;
  const char* sha1_list_[1] = {nullptr};
};

TEST_F(PatchFixture, PreparedTwiceReplacesTheSameCacheFile) {
  auto m = make_patch_model();
  ASSERT_EQ(m->sha1_ok, 1);
  ASSERT_TRUE(launcher_model_prepare_rom_patch(m.get())) << m->rom_patch_status;
  EXPECT_STREQ(m->rom_patch_status, "Patch prepared and checksum-verified.");
  EXPECT_EQ(m->prepared_rom_path, cache_name());
  EXPECT_EQ(read_bytes(cache_name()), patched());
  EXPECT_EQ(m->prepared_rom_sha1, sha1_of(patched()));
  EXPECT_STREQ(m->settings.patched_source_path, game_.c_str());
  EXPECT_EQ(std::string(m->settings.patched_crc32).size(), 8u);
  EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), cache_name().c_str());

  // The file has the right name but the wrong content. Preparing must write it again and not
  // accept it because it exists.
  write_text(cache_name(), "stale");
  ASSERT_TRUE(launcher_model_prepare_rom_patch(m.get()));
  EXPECT_EQ(m->prepared_rom_path, cache_name());
  EXPECT_EQ(read_bytes(cache_name()), patched());
  setup_fixtures::expect_no_temporaries(cache_dir_);
}

TEST_F(PatchFixture, RefusalsSayWhyAndKeepThePreparedPath) {
  auto m = make_patch_model();
  // A stand-out earlier value, which shows that a refused patch leaves the last prepared path
  // alone.
  snprintf(m->prepared_rom_path, sizeof m->prepared_rom_path, "/earlier/copy.sfc");
  write_text(patch_path_, "not a patch");
  EXPECT_FALSE(launcher_model_prepare_rom_patch(m.get()));
  EXPECT_STREQ(m->rom_patch_status,
               "Patch rejected: wrong source, invalid data, or checksum failure.");
  EXPECT_STREQ(m->prepared_rom_path, "/earlier/copy.sfc");

  m->expected_patched_sha1 = "0000000000000000000000000000000000000000";
  // The valid patch is put back, so this refusal can come only from the expected hash of the
  // result.
  write_bytes(patch_path_, patch_);
  EXPECT_FALSE(launcher_model_prepare_rom_patch(m.get()));
  EXPECT_STREQ(m->rom_patch_status, "This executable was built for a different patch release.");
  m->expected_patched_sha1 = nullptr;

  // The source check is switched off in the model alone; the ROM file itself is still the right
  // one.
  m->sha1_ok = 0;
  EXPECT_FALSE(launcher_model_prepare_rom_patch(m.get()));
  EXPECT_STREQ(m->rom_patch_status, "The source ROM must verify before applying a patch.");
  m->sha1_ok = 1;
  m->patch_cache_dir = "";
  EXPECT_FALSE(launcher_model_prepare_rom_patch(m.get()));
  EXPECT_STREQ(m->rom_patch_status, "Patch file or cache directory is unavailable.");

  // Switched off: the game itself is played.
  launcher_model_toggle_rom_patch(m.get());
  EXPECT_TRUE(launcher_model_prepare_rom_patch(m.get()));
  // Success with an empty path means that there is no patched copy to play.
  EXPECT_STREQ(m->prepared_rom_path, "");
  // Without a patch file the switch cannot be turned on, and the status says what to do first.
  launcher_model_clear_rom_patch(m.get());
  launcher_model_toggle_rom_patch(m.get());
  EXPECT_STREQ(m->rom_patch_status, "Select a patch file first.");
}

TEST_F(PatchFixture, MsuPatchWritesTheCopyBesideTheGameAndSwitchesToIt) {
  const std::string ips = (dir_ / "msu1.ips").string();
  write_bytes(ips, patch_);
  TrelvikLauncherCConfig c = zero_config();
  c.console_name = "SNES";
  c.has_expected_crc32 = 1;
  // The offer depends on the game matching this checksum, so it is computed from the fixture's own
  // ROM.
  c.expected_crc32 = trelvikui_crc32_compute(rom_.data(), rom_.size());
  c.msu1_offered = 1;
  c.msu1_patch_path = ips.c_str();
  auto m = make(c, game_.c_str());
  ASSERT_EQ(m->msu1_offer_shown, 1);
  // The launcher reports the written file on the error stream; capturing it lets the test compare
  // the whole line.
  testing::internal::CaptureStderr();
  launcher_model_apply_msu1_patch(m.get());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string target = (dir_ / "Game.msu1.sfc").string();
  EXPECT_EQ(err, "launcher: wrote MSU-1 patched ROM: " + target + "\n");
  EXPECT_EQ(read_bytes(target), patched());
  // The patch goes into a copy, and the user's own ROM keeps its bytes while the model moves on to
  // the copy.
  EXPECT_EQ(read_bytes(game_), rom_);
  EXPECT_STREQ(m->game_path, target.c_str());
  EXPECT_EQ(m->msu1_offer_done, 1);
  EXPECT_EQ(m->msu1_offer_shown, 0);
}

// ---- Every write made to fail keeps the old file ----

TEST_F(PatchFixture, FailedWritesKeepTheOldFiles) {
  // Cache: an earlier copy stays when the new one cannot be written.
  auto m = make_patch_model();
  write_text(cache_name(), "earlier");
  {
    // 64 bytes are far less than the 4096 of the patched ROM, so the write has to break off. The
    // limit ends with the block, and the test can then write its own files again.
    FileSizeLimit limit(64);
    EXPECT_FALSE(launcher_model_prepare_rom_patch(m.get()));
  }
  EXPECT_STREQ(m->rom_patch_status, "Could not write the patched-ROM cache.");
  EXPECT_EQ(read_text(cache_name()), "earlier");
  setup_fixtures::expect_no_temporaries(cache_dir_);

  // Battery save: neither the save nor its backup is cut down.
  const std::string save = (dir_ / "game.srm").string();
  write_text(save, "old save");
  write_bytes(dir_ / "new.srm", Bytes(1024, 0x42));
  TrelvikLauncherCConfig c = zero_config();
  c.sram_path = save.c_str();
  const std::string record = (dir_ / "record.sav").string();
  c.password_record_path = record.c_str();
  auto media = make(c);
  write_text(record, "old record");
  {
    // The backup fits, the new save does not: the copy stops short of the whole file.
    FileSizeLimit limit(16);
    launcher_model_import_sram(media.get(), (dir_ / "new.srm").c_str());
  }
  EXPECT_EQ(read_text(save), "old save");
  EXPECT_EQ(read_text(save + ".bak"), "old save");
  // Removed so that the next part can tell whether a failed backup leaves a file behind.
  fs::remove(save + ".bak");
  {
    // Four bytes are too few even for the 8 bytes of "old save", so now the backup itself fails,
    // and neither the import nor the clearing may go on to touch the save.
    FileSizeLimit limit(4);
    launcher_model_import_sram(media.get(), (dir_ / "new.srm").c_str());
    launcher_model_clear_sram(media.get());  // the backup fails: the save is not deleted
    // The password is valid, so the only thing that can stop the record is the failing write.
    launcher_model_password_commit(media.get(), "1234-5678-1234");
  }
  EXPECT_EQ(read_text(save), "old save");
  EXPECT_FALSE(fs::exists(save + ".bak"));
  EXPECT_EQ(read_text(record), "old record");
  setup_fixtures::expect_no_temporaries(dir_.path());
}

}  // namespace
