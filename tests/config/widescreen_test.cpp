// Accept and reject rules of the widescreen tables, the run-time [video], [audio] and
// [controller] tables, the aspect-ratio text, and the configuration hash for compiled overlays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_loader.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace PSXTrelvikV4;
using config_test::TempDir;

namespace {

// A configuration that loads by itself, put in front of each case's text. It ends inside
// [recompiler], so a case has to open its own table first; a bare key would land in that one.
const char kBase[] =
    "[game]\nname = \"x\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
    "text_size = \"0x1000\"\n[recompiler]\nseeds = \"s\"\n";

// One configuration text and the outcome of loading it.
struct Case {
  std::string body;
  // Empty: loads. "{}" stands for the configuration path; a leading '~' asks only for a part of
  // the text (the TOML library's own messages).
  std::string error;
};

// Takes the text by value and fills in the first "{}" only. A message without the mark comes back
// unchanged, which suits the messages that do not name the file.
std::string with_path(std::string text, const fs::path& config) {
  const std::size_t at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, config.string());
  return text;
}

// Turns both outcomes into one string, either "(loaded)" or the exception's message, so accepting
// and rejecting are checked by the same comparison. Each case has its own directory, and a failure
// prints the case's text because the line number is the same for all.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / ".git");
    const fs::path config = dir.write("cfg/game.toml", std::string(kBase) + c.body);
    std::string got = "(loaded)";
    try {
      // The result is dropped: this helper asks only whether the load throws and with what
      // message.
      load_game_config(config);
    } catch (const std::exception& e) {
      got = e.what();
    }
    // The mark itself is cut off before the search. A partial match is enough for these, as the
    // library's messages carry more text around the part that matters.
    if (!c.error.empty() && c.error[0] == '~') {
      EXPECT_NE(got.find(c.error.substr(1)), std::string::npos) << c.body << " -> " << got;
    } else {
      // The whole message must match, including the path, so a change in wording has to be made in
      // the tables too.
      EXPECT_EQ(got, c.error.empty() ? "(loaded)" : with_path(c.error, config)) << c.body;
    }
  }
}

// ---- [widescreen], [widescreen.bg2d] ----------------------------------------------------------

TEST(WidescreenTables, TopLevelRules) {
  // The anchor is needed only when the list has entries, so an empty list loads without it. An
  // anchor of 0x0 is refused just like one that was left out.
  const char* anchor = "{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr";
  // Goes by presence and not by content: an empty value list beside an address counts as given and
  // gets its own message about being empty.
  const char* gate =
      "{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set "
      "together";
  const char* hud =
      "{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set "
      "together";
  // The low end has to lie strictly below the high end: 0x10 with 0x10 is refused in the same way
  // as 0x11 with 0x10.
  const char* range = "{}: [widescreen] nw_left_hud_packet range is empty or reversed";
  // Zero is accepted apart from the range, so the limits are tried from both sides: 99 and 401
  // fail where 100 and 400 load.
  const char* scale = "{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]";
  expect_cases({
      {"[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0x0\"\n", anchor},
      {"[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\n", anchor},
      {"[widescreen]\nsprite_tag_funcs = []\n", ""},
      {"[widescreen]\ngameplay_state_addr = \"0x800A0000\"\ngameplay_state_values = []\n",
       "{}: [widescreen] gameplay_state_values must not be empty"},
      {"[widescreen]\ngameplay_state_addr = \"0x800A0000\"\n", gate},
      {"[widescreen]\ngameplay_state_values = [\"1\"]\n", gate},
      // Presence is compared before any value is parsed.
      {"[widescreen]\ngameplay_state_addr = \"zz\"\n", gate},
      {"[widescreen]\nnw_left_hud_packet_lo = \"0x10\"\n", hud},
      {"[widescreen]\nnw_left_hud_packet_lo = \"0x10\"\nnw_left_hud_packet_hi = \"0x10\"\n", range},
      {"[widescreen]\nnw_left_hud_packet_lo = \"0x11\"\nnw_left_hud_packet_hi = \"0x10\"\n", range},
      {"[widescreen]\nnw_textured_edge_scale = 0\n", ""},
      {"[widescreen]\nnw_textured_edge_scale = 100\n", ""},
      {"[widescreen]\nnw_textured_edge_scale = 400\n", ""},
      {"[widescreen]\nnw_textured_edge_scale = 99\n", scale},
      {"[widescreen]\nnw_textured_edge_scale = 401\n", scale},
      {"[widescreen]\nnw_textured_edge_scale = -1\n", scale},
      {"[widescreen]\nsprite_anchor_addr = \"q\"\n",
       "config field 'widescreen.sprite_anchor_addr': expected hex string, got 'q' (stoul)"},
  });
}

TEST(WidescreenTables, SignedBoundSites) {
  // LUI is opcode 0x0F in the top six bits. 0x3C011F80 has it; 0x24011F80 has opcode 0x09, which
  // is ADDIU.
  const char* lui = "{}: [[widescreen.signed_x_bound]] expected must be LUI";
  // Builds one array entry with its newline, so two calls can be joined with + to make a list of
  // two sites.
  auto site = [](const char* address, const char* expected) {
    return std::string("[[widescreen.signed_x_bound]]\naddress = \"") + address +
           "\"\nexpected = \"" + expected + "\"\n";
  };
  // Duplicates are found without regard to the segment: 0x80012340, 0x00012340 and 0xA0012340 are
  // one place in RAM. The message shows the address as the second entry wrote it, not the common
  // form.
  expect_cases({
      {site("0x80012341", "0x3C011F80"), ""},  // no alignment check
      {site("0x80012340", "0x24011F80"), lui},
      {site("0x80012340", "0x3C011F80") + site("0x00012340", "0x3C011F80"),
       "{}: duplicate [[widescreen.signed_x_bound]] address 0x00012340"},
      {site("0xA0012340", "0x3C011F80") + site("0x80012340", "0x3C011F80"),
       "{}: duplicate [[widescreen.signed_x_bound]] address 0x80012340"},
      {"[[widescreen.signed_x_bound]]\naddress = \"0x80012340\"\n", "~key \"expected\" not found"},
  });
}

TEST(WidescreenTables, Bg2dCounts) {
  // Here "{}" stands for the key and not for the configuration path. positive_for fills it in
  // before expect_cases sees the text.
  const char* positive = "widescreen.bg2d.{} must be a positive 32-bit integer";
  auto bg = [](const std::string& line) { return "[widescreen.bg2d]\n" + line + "\n"; };
  auto positive_for = [&](const char* key) {
    std::string text = positive;
    return text.replace(text.find("{}"), 2, key);
  };
  // 4294967295 is the largest 32-bit value and loads; one more is refused instead of wrapping to
  // 0. For the ring, 1 is a power of two and passes, 48 is 32 + 16 and fails, and 0 is already
  // stopped by the rule that counts are positive.
  expect_cases({
      {bg("ring_cols = 48"), "widescreen.bg2d.ring_cols must be a power of two"},
      {bg("ring_cols = 0"), positive_for("ring_cols")},
      {bg("ring_cols = 1"), ""},
      {bg("layer_count = 4294967295"), ""},
      {bg("layer_count = 4294967296"), positive_for("layer_count")},
      {bg("layer_struct_stride = -1"), positive_for("layer_struct_stride")},
      {bg("packet_cap = 4294967296"), positive_for("packet_cap")},
      // The counts are all read before the power-of-two rule.
      {bg("ring_cols = 48\npacket_cap = 0"), positive_for("packet_cap")},
      {bg("layer_base = \"\""),
       "config field 'widescreen.bg2d.layer_base': expected hex string, got '' (stoul)"},
  });
}

// ---- [widescreen.cull] ------------------------------------------------------------------------

std::string keep(const char* address, const char* expected, const char* result = "1") {
  // result goes in without quotes, as TOML must read it as an integer. It defaults to 1, so most
  // rows need not give it.
  return std::string("[[widescreen.cull.keep]]\naddress = \"") + address + "\"\nexpected = \"" +
         expected + "\"\nresult = " + result + "\n";
}

// Like keep(), but angle sites have no result key.
std::string angle(const char* address, const char* expected) {
  return std::string("[[widescreen.cull.angle]]\naddress = \"") + address + "\"\nexpected = \"" +
         expected + "\"\n";
}

TEST(WidescreenCull, KeepAndAngleSites) {
  // The word is judged by its fields. With opcode 0 the low six bits decide: 0x2A is SLT, 0x2B is
  // SLTU and 0x2C is neither. The immediate forms have opcodes 0x0A and 0x0B, so their words begin
  // with 0x28 and 0x2C.
  const char* keep_word = "{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU";
  // All the parts count. 0x24040200 is ADDIU with source register zero and 512 as its immediate.
  // 0x24240200 reads register 1, 0x34040200 is ORI, and the immediates 0 and 0x400 (1024) lie just
  // outside the range.
  const char* angle_word =
      "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]";
  // The two kinds of site differ on alignment: 0x80031002 is accepted as a keep site and refused
  // as an angle site. Both ignore the segment when they look for duplicates.
  expect_cases({
      {keep("0x80031000", "0x0085082A"), ""},  // SLT
      {keep("0x80031000", "0x0085082B"), ""},  // SLTU
      {keep("0x80031000", "0x28A2000A"), ""},  // SLTI
      {keep("0x80031000", "0x2CA2000A"), ""},  // SLTIU
      {keep("0x80031000", "0x0085082C"), keep_word},
      {keep("0x80031000", "0x0085082A", "2"), "{}: [[widescreen.cull.keep]] result must be 0 or 1"},
      {keep("0x80031000", "0x0085082A") + keep("0x00031000", "0x0085082A"),
       "{}: duplicate [[widescreen.cull.keep]] address 0x00031000"},
      {keep("0x80031002", "0x0085082A"), ""},
      {angle("0x80031000", "0x24040200"), ""},
      {angle("0x80031000", "0x20040001"), ""},
      {angle("0x80031000", "0x24040000"), angle_word},
      {angle("0x80031000", "0x24040400"), angle_word},
      {angle("0x80031000", "0x24240200"), angle_word},
      {angle("0x80031000", "0x34040200"), angle_word},
      {angle("0x80031002", "0x24040200"),
       "{}: cull-angle address 0x80031002 is not instruction-aligned"},
      // Alignment is tested after the word.
      {angle("0x80031002", "0x34040200"), angle_word},
      {angle("0x80031000", "0x24040200") + angle("0xA0031000", "0x24040201"),
       "{}: duplicate cull-angle address 0xA0031000"},
      // Each array has its own set of seen sites.
      {keep("0x80031000", "0x0085082A") + angle("0x80031000", "0x24040200"), ""},
  });
}

TEST(WidescreenCull, GuardsListsAndImmediates) {
  // Both guards have the same bounds, 0 to 256, but each message names its own key. A list entry
  // without any hex digits is an error, in contrast to the one with trailing text in the second
  // half of this test.
  expect_cases({
      {"[widescreen.cull]\nguard_pixels = 256\n", ""},
      {"[widescreen.cull]\nguard_pixels = 257\n",
       "{}: [widescreen.cull] guard_pixels must be in [0, 256]"},
      {"[widescreen.cull]\nguard_pixels = -1\n",
       "{}: [widescreen.cull] guard_pixels must be in [0, 256]"},
      {"[widescreen.cull]\nactivation_guard_pixels = 300\n",
       "{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
      {"[widescreen.cull]\nscreen_w_imms = [\"nope\"]\n",
       "config field 'widescreen.cull.screen_w_imms': expected hex string, got 'nope' (stoul)"},
  });

  TempDir dir;
  fs::create_directories(dir.path() / ".git");
  const fs::path config =
      dir.write("game.toml", std::string(kBase) +
                                 "[widescreen.cull]\nscreen_w_imms = [\"0x1FFFFFFFF\"]\n"
                                 "slti_sites = [\"80020000zz\", \"0x80020000\"]\n");
  // Loaded directly and not through expect_cases, since this part is about the values that result
  // and not about whether the load succeeds.
  const GameConfig cfg = load_game_config(config);
  // Wider than 32 bits keeps the low 32; text after the digits is ignored.
  EXPECT_EQ(cfg.screen_w_imms, std::vector<uint32_t>{0xFFFFFFFFu});
  // The file does not set this list, so these are its defaults; giving the width list leaves them
  // as they are.
  EXPECT_EQ(cfg.screen_h_imms, (std::vector<uint32_t>{224, 241}));
  // Both entries read as the same address, with or without the 0x prefix, and both are kept: this
  // list is not searched for duplicates.
  EXPECT_EQ(cfg.slti_sites, (std::vector<uint32_t>{0x80020000u, 0x80020000u}));
}

// An aspect_cone table that passes every check; a key given in extra takes the place of its
// line here.
std::string cone(const std::string& extra, const std::string& sites) {
  // The default lines. They are left out one at a time because TOML does not allow a key to be
  // defined twice in a table; simply adding the changed key would fail in the parser and never
  // reach the rule under test.
  const std::string lines[] = {
      "forward_addr = \"0x80040000\"",
      "object_type_offset = 4",
      "object_reg = 4",
      "x_reg = 5",
      "z_reg = 6",
      "y_reg = 7",
      "queue_count_addrs = [\"0x80050000\", \"0x80050002\", \"0x80050004\"]",
      "queue_capacities = [8, 8, 8]",
      "queue_type_masks = [\"1\", \"2\", \"4\"]",
  };
  std::string text = "[widescreen.cull.aspect_cone]\n";
  for (const std::string& line : lines) {
    // The key is all that stands before the first space: "object_reg = 4" gives "object_reg".
    const std::string key = line.substr(0, line.find(' '));
    // The newline in front lets a key at the very start of extra match like one on a later line,
    // and together with " =" it keeps a key from matching inside a longer name. A key without a
    // default line, such as queue_reserve, is just added.
    if (("\n" + extra).find("\n" + key + " =") == std::string::npos) text += line + "\n";
  }
  // The sites must come last. Their [[...]] header opens a new table, so a key written after it
  // would belong to the site and not to the cone.
  return text + extra + sites;
}

std::string cone_site(const char* address, const char* expected, const std::string& extra = "") {
  // extra ends up inside this site's own table, so a register given there applies to the site
  // alone.
  return std::string("[[widescreen.cull.aspect_cone.sites]]\naddress = \"") + address +
         "\"\nexpected = \"" + expected + "\"\n" + extra;
}

TEST(WidescreenCull, AspectConeTable) {
  // An SLTI with 0x100 as its immediate, which is valid by itself. Failures in the rows that use
  // it therefore come from the table above the site.
  const std::string site = cone_site("0x80041000", "0x28A20100");
  // Holds two marks: the first is for the configuration path and is filled in by expect_cases, the
  // second is for the key.
  const std::string three =
      "{}: [widescreen.cull.aspect_cone] {} must contain exactly three values";
  auto three_for = [&](const char* key) {
    std::string text = three;
    // Starting the search at 2 steps over the path's mark at the front, which has to stay for
    // with_path().
    const std::size_t at = text.find("{}", 2);
    return text.replace(at, 2, key);
  };
  // The order of the checks shows in the rows. The address list of "1" and "2" is reported for its
  // length although "1" is odd as well, and a capacity of -1 gets a different message from 0. A
  // reserve of 8 fails against capacities of 8, as it must be smaller. Mask 3 is 1 | 2 and so
  // overlaps both of the others.
  expect_cases({
      {cone("", site), ""},
      {cone("object_type_offset = 65536\n", site),
       "{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
      {cone("y_reg = 32\n", site),
       "{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
      {cone("hysteresis_pixels = 257\n", site),
       "{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
      {cone("queue_reserve = -1\n", site),
       "{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
      {cone("forward_addr = \"0x80040001\"\n", site),
       "{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
      {cone("queue_count_addrs = [\"1\", \"2\"]\n", site), three_for("queue_count_addrs")},
      {cone("queue_count_addrs = [\"2\", \"4\", \"6\", \"8\"]\n", site),
       three_for("queue_count_addrs")},
      {cone("queue_capacities = [1, 2]\n", site), three_for("queue_capacities")},
      {cone("queue_capacities = [8, -1, 8]\n", site),
       "{}: [widescreen.cull.aspect_cone] queue_capacities values must be non-negative"},
      {cone("queue_type_masks = [\"1\", \"2\"]\n", site), three_for("queue_type_masks")},
      {cone("queue_count_addrs = [\"2\", \"3\", \"4\"]\n", site),
       "{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
      {cone("queue_capacities = [8, 0, 4]\n", site),
       "{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
      {cone("queue_capacities = [8, 32768, 4]\n", site),
       "{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
      {cone("queue_reserve = 8\n", site),
       "{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue "
       "capacity"},
      {cone("queue_type_masks = [\"1\", \"2\", \"3\"]\n", site),
       "{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
      {cone("queue_type_masks = [\"1\", \"1\", \"4\"]\n", site),
       "{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
      // Index by index: queue 1's capacity fault comes before queue 2's alignment fault.
      {cone("queue_count_addrs = [\"2\", \"4\", \"7\"]\nqueue_capacities = [8, 0, 8]\n", site),
       "{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
      {cone("", ""), "{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
      {cone("sites = []\n", ""),
       "{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
      {"[widescreen.cull.aspect_cone]\nobject_type_offset = 1\n",
       "~key \"forward_addr\" not found"},
  });
}

TEST(WidescreenCull, AspectConeSites) {
  // Stricter than being some kind of comparison: the unsigned forms are refused, and so is
  // 0x0085086A, whose low bits say SLT but whose shift-amount field is 1.
  const char* word =
      "{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT";
  // SLTI carries its threshold in the immediate, so 0x28A20400 (1024) and 0x28A20000 (0) fail
  // without the key being given. SLT compares two registers and has no such number, so there the
  // key has to supply it.
  const char* cosine =
      "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
      "required for SLT)";
  // The site rows all use a cone table that passes, so the message comes from the site. The
  // segment is ignored once more: 0x80041000 and 0x00041000 count as the same address.
  expect_cases({
      {cone("", cone_site("0x80041000", "0x0085082A")), cosine},
      {cone("", cone_site("0x80041000", "0x0085082A", "cosine_threshold = 1023\n")), ""},
      {cone("", cone_site("0x80041000", "0x28A20400")), cosine},
      {cone("", cone_site("0x80041000", "0x28A20000")), cosine},
      {cone("", cone_site("0x80041000", "0x0085086A")), word},  // SLT with a shift amount
      {cone("", cone_site("0x80041000", "0x0085082B")), word},  // SLTU
      {cone("", cone_site("0x80041000", "0x2CA20100")), word},  // SLTIU
      {cone("", cone_site("0x80041000", "0x28A20100", "x_reg = 31\n")), ""},
      {cone("", cone_site("0x80041000", "0x28A20100", "x_reg = 32\n")),
       "{}: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
      {cone("", cone_site("0x80041000", "0x28A20100", "z_reg = -1\n")),
       "{}: [[widescreen.cull.aspect_cone.sites]] z_reg must be in [0, 31]"},
      {cone("", cone_site("0x80041002", "0x28A20100")),
       "{}: aspect-cone address 0x80041002 is not instruction-aligned"},
      {cone("", cone_site("0x80041000", "0x28A20100") + cone_site("0x00041000", "0x28A20100")),
       "{}: duplicate aspect-cone address 0x00041000"},
  });

  TempDir dir;
  fs::create_directories(dir.path() / ".git");
  const fs::path config =
      dir.write("game.toml", std::string(kBase) +
                                 cone("", cone_site("0x80041000", "0x28A20100", "z_reg = 1\n")));
  // The second half looks at what a site takes over from its table: only z_reg is written in the
  // site, and the rest has to come from elsewhere.
  const GameConfig cfg = load_game_config(config);
  // Stops the test when the list is empty, since taking element 0 of an empty vector is undefined.
  ASSERT_EQ(cfg.aspect_cone.sites.size(), 1u);
  const WidescreenAspectConeSite& s = cfg.aspect_cone.sites[0];
  // Read from the instruction: the low half of 0x28A20100 is 0x0100, which is 256.
  EXPECT_EQ(s.cosine_threshold, 256u);
  EXPECT_EQ(s.object_reg, 4u);
  EXPECT_EQ(s.x_reg, 5u);
  // The site's own 1 wins over the table's 6, while the registers around it are the table's 4, 5
  // and 7.
  EXPECT_EQ(s.z_reg, 1u);
  EXPECT_EQ(s.y_reg, 7u);
  // Neither the site nor the table mentions this, so true is the default.
  EXPECT_TRUE(s.queue_guard);
}

// ---- [video], [audio], [controller] -----------------------------------------------------------

TEST(RuntimeTables, VideoAudioControllerRules) {
  // The refused text is appended at the end, so a stray blank, as in "16:9 ", can be seen in the
  // expected message.
  const char* aspect =
      "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
      "\"4:3\", \"16:9\"): ";
  // Given for default_mode and for a player's own mode, and without regard to case: "HyBrid" gets
  // this text too.
  const char* hybrid =
      "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not "
      "a game.toml value. Use \"analog\" or \"digital\" here.";
  // A bad value in game.toml stops the whole load, whereas in settings.toml only the key concerned
  // falls back. Limits are tried at the last accepted value and one beyond it, such as 640 and 639
  // for the window. The words are case-sensitive, so "Bilinear", "OpenGL" and "On" are refused.
  // These messages name the table and the key but not the file.
  expect_cases({
      {"[video]\nsupersampling = 4\n", ""},
      {"[video]\nsupersampling = 5\n", "[video] supersampling out of range (1..4): 5"},
      {"[video]\nsupersampling = 0\n", "[video] supersampling out of range (1..4): 0"},
      {"[video]\nwindow_width = 640\n", ""},
      {"[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
      {"[video]\nwindow_width = 7681\n", "[video] window_width out of range (640..7680): 7681"},
      {"[video]\ntexture_filtering = \"Bilinear\"\n",
       "[video] texture_filtering must be \"nearest\" or \"bilinear\": Bilinear"},
      {"[video]\ntexture_filtering = \"sharp\"\n",
       "[video] texture_filtering must be \"nearest\" or \"bilinear\": sharp"},
      {"[video]\nfmv_filter = \"cubic\"\n",
       "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": cubic"},
      {"[video]\nrenderer = \"OpenGL\"\n",
       "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
      {"[video]\ncrt_filter = \"tv\"\n",
       "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": tv"},
      {"[video]\nfmv_skip_no_xa_hold = 4\n", ""},
      {"[video]\nfmv_skip_no_xa_hold = 3\n",
       "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {"[video]\nfmv_skip_no_xa_hold = 3601\n",
       "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {"[video]\nvsync = \"On\"\n",
       "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": On"},
      {"[video]\nframe_interpolation_fps = 240\n", ""},
      {"[video]\nframe_interpolation_fps = 60\n",
       "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"[video]\nframe_interpolation_fps = -1\n",
       "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"[video]\naspect_ratio = \"5:4\"\n", std::string(aspect) + "5:4"},
      {"[video]\naspect_ratio = \"16:9 \"\n", std::string(aspect) + "16:9 "},
      {"[audio]\nbuffer_ms = 500\n", ""},
      {"[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
      {"[audio]\nbuffer_ms = 501\n", "[audio] buffer_ms out of range (30..500): 501"},
      {"[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
      {"[controller]\ndeadzone = -1\n", "[controller] deadzone out of range (0..32767): -1"},
      {"[controller]\nanti_deadzone = 40000\n",
       "[controller] anti_deadzone out of range (0..32767): 40000"},
      {"[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"},
      {"[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
      {"[controller]\np2_mode = \"HyBrid\"\n", hybrid},
      {"[controller]\ndefault_mode = \"hybrid\"\n", hybrid},
  });
}

TEST(RuntimeTables, FloatsAndIntegersAreNotInterchangeable) {
  // TOML types 1 as an integer and 2.0 as a float, and the loader converts neither. A whole number
  // for a strength has to be written as 1.0.
  expect_cases({
      {"[video]\nscanline_strength = 1\n", "~bad_cast to floating"},
      {"[video]\npgxp_tolerance = 0\n", "~bad_cast to floating"},
      {"[video]\nsupersampling = 2.0\n", "~bad_cast to integer"},
  });
}

// The shape must lie between 4:3 (about 1.33) and 32:9 (about 3.56): 5:4 is 1.25 and 33:9 is about
// 3.67, so both fail. Shape is not the only rule, as 100:75 equals 4:3 and is still refused.
// Blanks and a plus sign may stand in front of either number, but nothing may stand between the
// first number and the colon or after the second number.
TEST(AspectRatio, AcceptedTexts) {
  const struct {
    const char* text;
    int32_t num, den;  // 0: refused
  } cases[] = {
      {"4:3", 4, 3},    {"16:9", 16, 9},  {"21:9", 21, 9},  {"32:9", 32, 9},
      {" 16:9", 16, 9}, {"16: 9", 16, 9}, {"16:+9", 16, 9}, {"5:4", 0, 0},
      {"33:9", 0, 0},   {"100:75", 0, 0}, {"0:1", 0, 0},    {"16:", 0, 0},
      {":9", 0, 0},     {"16/9", 0, 0},   {"16:9x", 0, 0},  {"16 :9", 0, 0},
      {"", 0, 0},       {"16:9:1", 0, 0}, {"-4:-3", 0, 0},  {"99999999999:9", 0, 0},
  };
  for (const auto& c : cases) {
    // -7 is in none of the rows, so it shows whether the function wrote to its outputs.
    int32_t num = -7, den = -7;
    const bool ok = parse_aspect_ratio(c.text, &num, &den);
    // A num of 0 in the table marks a refusal, so the expected result needs no column of its own.
    EXPECT_EQ(ok, c.num != 0) << "'" << c.text << "'";
    // When the text is refused, both outputs must still hold what the caller put in them.
    EXPECT_EQ(num, ok ? c.num : -7) << c.text;
    EXPECT_EQ(den, ok ? c.den : -7) << c.text;
  }
}

// ---- Configuration hash -----------------------------------------------------------------------

TEST(ConfigHash, KnownVectors) {
  // Compares with fixed numbers on purpose: two freshly computed hashes would still agree with
  // each other if the hashing itself were changed.
  GameConfig cfg;
  EXPECT_EQ(overlay_codegen_config_hash(cfg), 0xC15C8ED0u);
  cfg.sprite_tag_funcs = {0x80012345u, 0x80010000u};
  EXPECT_EQ(overlay_codegen_config_hash(cfg), 0xB54DBB7Eu);
  // The same two functions in another order and with one repeated. The hash must equal the one
  // above, so this list counts as a set.
  cfg.sprite_tag_funcs = {0x80010000u, 0x80012345u, 0x80010000u};
  EXPECT_EQ(overlay_codegen_config_hash(cfg), 0xB54DBB7Eu);

  // A game.toml without widescreen tables, mod entries, patches or batch lists gives the same.
  TempDir dir;
  fs::create_directories(dir.path() / ".git");
  const fs::path config = dir.write("game.toml", kBase);
  // Equal to the hash of an untouched GameConfig, so the name, the executable, the load address,
  // the text size and the seeds in kBase do not enter into it.
  EXPECT_EQ(overlay_codegen_config_hash(load_game_config(config)), 0xC15C8ED0u);
}

TEST(ConfigHash, WhatChangesItAndWhatDoesNot) {
  // Starts with one patch, one signed-bound site and one batch function, because several edits
  // below change element 0 or add a second copy and need something to work on.
  const GameConfig base = [] {
    GameConfig c;
    c.patches = {{"a", 0x80010000u, 1, 2, "n"}};
    c.signed_x_bound_sites = {{0x80012340u, 0x3C011F80u}};
    c.load_charge_batch_funcs = {0x80020000u};
    return c;
  }();
  const uint32_t h0 = overlay_codegen_config_hash(base);
  // The lists follow different rules. A patch address hashes the same in KSEG0 and KUSEG, but a
  // signed-bound address does not. A repeated batch function changes the hash, while a repeated
  // sprite function does not. The rows with false matter just as much: they name fields that may
  // be edited without changing the hash.
  const struct {
    const char* what;
    void (*edit)(GameConfig&);
    bool changes;
  } cases[] = {
      {"patch KSEG0 -> KUSEG", [](GameConfig& c) { c.patches[0].address = 0x00010000u; }, false},
      {"patch id and note", [](GameConfig& c) { c.patches[0].id = "b", c.patches[0].note = ""; },
       false},
      {"patch replacement", [](GameConfig& c) { c.patches[0].replacement = 3; }, true},
      {"signed bound KSEG0 -> KUSEG",
       [](GameConfig& c) { c.signed_x_bound_sites[0].address = 0x00012340u; }, true},
      {"batch value twice", [](GameConfig& c) { c.load_charge_batch_funcs.push_back(0x80020000u); },
       true},
      {"batch flag", [](GameConfig& c) { c.load_charge_batch = true; }, true},
      {"dome sites", [](GameConfig& c) { c.dome_call_sites = {1}; }, false},
      {"sprite anchor", [](GameConfig& c) { c.sprite_anchor_addr = 5; }, false},
      {"hot funcs", [](GameConfig& c) { c.hot_funcs = {0x80030000u}; }, false},
      {"auto backdrop", [](GameConfig& c) { c.auto_backdrop = true; }, true},
      {"bg2d init func", [](GameConfig& c) { c.bg2d_init_func = 1; }, true},
      {"bg2d ring base", [](GameConfig& c) { c.bg2d_ring_base = 1; }, false},
      {"width immediates", [](GameConfig& c) { c.screen_w_imms = {320}; }, true},
      {"cull keep site",
       [](GameConfig& c) {
         c.cull_keep_sites = {{1, 0x2A, 1}};
       },
       true},
      {"angle site",
       [](GameConfig& c) {
         c.cull_angle_sites = {{4, 0x24040200}};
       },
       true},
      {"cone queue mask", [](GameConfig& c) { c.aspect_cone.queue_type_masks[2] = 4; }, true},
      {"cone site guard",
       [](GameConfig& c) {
         c.aspect_cone.sites = {{}};
         c.aspect_cone.sites[0].queue_guard = false;
       },
       true},
      {"mod entries", [](GameConfig& c) { c.mod_function_entry_funcs = {7}; }, true},
      {"guard pixels", [](GameConfig& c) { c.guard_pixels = 1; }, true},
  };
  for (const auto& c : cases) {
    // Each edit works on its own copy, so the rows do not add up and h0 stays the right hash to
    // compare with.
    GameConfig edited = base;
    c.edit(edited);
    // Tests both directions: a field that should count but does not fails here, and so does one
    // that should not count but does.
    EXPECT_EQ(overlay_codegen_config_hash(edited) != h0, c.changes) << c.what;
  }

  // Order within a site-record list does not count either.
  GameConfig a = base, b = base;
  // The same two records in opposite order. Each address keeps its own result value, so only the
  // order differs between a and b.
  a.cull_keep_sites = {{8, 0x2A, 0}, {4, 0x2A, 1}};
  b.cull_keep_sites = {{4, 0x2A, 1}, {8, 0x2A, 0}};
  EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
}

}  // namespace
