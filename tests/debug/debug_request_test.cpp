// How the debug server reads a request: the object parser and its keys, the value readings of
// the three readers, the range-list parser, the reply escaper, the file-name rule, and the
// command table's names in their fixed order.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "debug/debug_cmd.h"
#include "debug/debug_server.h"

namespace {

// The parser takes one whole object, with blanks around it but no other text. Bare values need not
// be legal JSON: 010, 0x1000 and abc pass here and are left for the readers to interpret.
TEST(RequestParser, AcceptsObjectsWithQuotedOrBareValuesOnly) {
  struct {
    const char* line;
    bool ok;
  } cases[] = {
      {"{\"cmd\":\"ping\",\"id\":9}", true},
      {"  {\"cmd\" : \"ping\" , \"id\" : 9 }  ", true},
      {"{}", true},
      {"{\"n\":010,\"addr\":0x1000,\"on\":true,\"w\":abc}", true},
      {"{\"a\":{\"b\":[1,2,{\"c\":\"d\"}]},\"e\":[]}", true},
      {"{\"s\":\"quote \\\" backslash \\\\ unicode \\u00e9\"}", true},
      {"{\"cmd\":\"ping\"", false},
      {"{\"cmd\":\"ping\",}", false},
      {"{\"cmd\" \"ping\"}", false},
      {"{cmd:\"ping\"}", false},
      {"{\"cmd\":\"ping\"} trailing", false},
      {"{\"cmd\":}", false},
      {"{\"s\":\"no end}", false},
      {"{\"s\":\"bad \\q escape\"}", false},
      {"{\"s\":\"nul \\u0000 inside\"}", false},
      {"{\"s\":\"raw\ttab\"}", false},
      {"{\"a\":[1,2}", false},
      {"ping", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_request_parses(c.line), c.ok ? 1 : 0) << c.line;
  // The 40 arrays are closed again, so the line is balanced and only its depth can make the parser
  // refuse it. The exact limit is not pinned here.
  std::string deep = "{\"a\":";
  for (int i = 0; i < 40; ++i) deep += "[";
  for (int i = 0; i < 40; ++i) deep += "]";
  EXPECT_EQ(json_request_parses((deep + "}").c_str()), 0) << "nesting has a limit";
}

struct StrCase {
  const char* line;
  const char* key;
  // Bytes of the buffer offered to the reader, terminator included: with 4, "abcdefgh" comes back
  // as "abc".
  size_t size;
  const char* want;  // null: absent
};

// A bare number of zero or more is read as decimal and handed over as hex text: 0123 becomes 123,
// which is 0x7B. A quoted value keeps its characters, so "0123" stays as it is. When a key occurs
// twice, the first one wins.
TEST(RequestReaders, TextValues) {
  const StrCase cases[] = {
      {"{\"v\":0123}", "v", 64, "0x7B"},
      {"{\"v\":\"0123\"}", "v", 64, "0123"},
      {"{\"v\":-5}", "v", 64, "-5"},
      {"{\"v\":true}", "v", 64, "true"},
      {"{\"v\":4096}", "v", 64, "0x1000"},
      {"{\"v\":\"a\\\"b\\\\c\\n\"}", "v", 64, "a\"b\\c\n"},
      {"{\"v\":\"\\u00e9\\ud83d\\ude00\"}", "v", 64, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"{\"v\":[1,2]}", "v", 64, "[1,2]"},
      {"{\"v\":\"abcdefgh\"}", "v", 4, "abc"},
      {"{\"v\":\"x\",\"v\":\"y\"}", "v", 64, "x"},
      // A key named inside another value, or inside a nested object, is not that key.
      {"{\"cmd\":\"watch\",\"note\":\"addr\",\"addr\":\"10\"}", "addr", 64, "10"},
      {"{\"note\":\"addr\"}", "addr", 64, nullptr},
      {"{\"o\":{\"addr\":\"10\"}}", "addr", 64, nullptr},
      {"{\"addr\":\"10\",", "addr", 64, nullptr},
      {"addr", "addr", 64, nullptr},
  };
  for (const StrCase& c : cases) {
    // The marker text shows whether the reader wrote anything: for an absent key it must return
    // null and leave the caller's buffer as it was.
    char out[64] = "untouched";
    const char* got = json_get_str(c.line, c.key, out, c.size);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.line;
      EXPECT_STREQ(out, "untouched") << c.line;
    } else {
      ASSERT_NE(got, nullptr) << c.line;
      EXPECT_STREQ(out, c.want) << c.line;
    }
  }
}

// Unlike the text reader, this one takes a bare 010 as octal, giving 8. Digits before other
// characters count ("12abc" is 12), a leading blank does not pass, and values outside the int
// range stop at its nearest end.
TEST(RequestReaders, IntegerValuesReadWithBase0) {
  struct {
    const char* line;
    int want;
  } cases[] = {
      {"{\"n\":\"0x10\"}", 16},
      {"{\"n\":010}", 8},
      {"{\"n\":abc}", -7},
      {"{\"n\":\"abc\"}", -7},
      {"{\"n\":-3}", -3},
      {"{\"n\":\"12abc\"}", 12},
      {"{\"n\":\" 5\"}", -7},
      {"{\"n\":99999999999}", 2147483647},
      {"{\"n\":-99999999999}", -2147483647 - 1},
      {"{\"m\":5}", -7},
      {"{\"note\":\"n\",\"n\":4}", 4},
      {"{\"n\":[1]}", -7},
  };
  // The fallback -7 is no row's real value, so a result of -7 can only mean that the key was
  // absent or its value unreadable.
  for (const auto& c : cases) EXPECT_EQ(json_get_int(c.line, "n", -7), c.want) << c.line;
}

// Quotes choose the base: "4096" is read as hex and gives 0x4096, while a bare 4096 is decimal and
// gives 0x1000. An empty quoted value counts as present and reads as 0.
TEST(RequestReaders, AddressValuesQuotedHexBareDecimal) {
  struct {
    const char* line;
    bool present;
    uint32_t want;
  } cases[] = {
      {"{\"addr\":\"1000\"}", true, 0x1000},
      {"{\"addr\":\"0x1000\"}", true, 0x1000},
      {"{\"addr\":4096}", true, 0x1000},
      {"{\"addr\":\"4096\"}", true, 0x4096},
      {"{\"addr\":\"80010000\"}", true, 0x80010000u},
      {"{\"addr\":\"0XFFFFFFFF\"}", true, 0xFFFFFFFFu},
      {"{\"addr\":\"\"}", true, 0},
      {"{\"other\":1}", false, 0},
  };
  for (const auto& c : cases) {
    // A value that no row expects, so the check below can tell an untouched output from one set to
    // 0.
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(json_get_hex(c.line, "addr", &v), c.present ? 1 : 0) << c.line;
    EXPECT_EQ(v, c.present ? c.want : 0xDEADBEEFu) << c.line;
  }
}

// The result is the number of ranges, -1 for text or arguments that are refused, or -2 when there
// are more ranges than the capacity. Bounds are reduced to physical addresses before they are
// compared: 0x80000010,0x10 becomes 0x10,0x10, which is empty and so refused.
TEST(RangeList, ParsesPhysicalPairsAndRefusesTheRest) {
  struct {
    const char* text;
    int32_t capacity;
    int32_t want;
    DebugTraceRange first;
  } cases[] = {
      {"", 4, 0, {0, 0}},
      {"  \t ", 4, 0, {0, 0}},
      {"0x80010000,0x80020000", 4, 1, {0x10000, 0x20000}},
      {" 16 , 32 ; 0x1F801800,0x1F801804 ", 4, 2, {16, 32}},
      {"010,020", 4, 1, {8, 16}},
      {"1,2;3,4;5,6", 2, -2, {1, 2}},
      {"1,2;", 4, -1, {1, 2}},
      {"1,2;;3,4", 4, -1, {1, 2}},
      {"-1,2", 4, -1, {0, 0}},
      {"1,-2", 4, -1, {0, 0}},
      {"2,2", 4, -1, {0, 0}},
      {"0x80000010,0x10", 4, -1, {0, 0}},
      {"1,", 4, -1, {0, 0}},
      {"1 2", 4, -1, {0, 0}},
      {"x,2", 4, -1, {0, 0}},
      {"0x100000000,0x100000001", 4, -1, {0, 0}},
      {"1,2 junk", 4, -1, {1, 2}},
  };
  for (const auto& c : cases) {
    DebugTraceRange out[4] = {};
    const int32_t n = psx_debug_parse_trace_ranges(c.text, out, c.capacity);
    EXPECT_EQ(n, c.want) << c.text;
    // The ranges are compared only after a success. What a refused list leaves in the output is
    // not checked, even where its row names a first range.
    if (n > 0) {
      EXPECT_EQ(out[0].lo, c.first.lo) << c.text;
      EXPECT_EQ(out[0].hi, c.first.hi) << c.text;
    }
  }
  DebugTraceRange r[1];
  // Null text is an error, while empty text is a valid list of no ranges and gives 0.
  EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, r, 1), -1);
  EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 1), -1);
  EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", r, -1), -1);
}

TEST(ReplyText, EscapesQuotesBackslashesAndControlBytes) {
  char out[64];
  EXPECT_STREQ(json_escape("a\"b\\c\n\x01z", out, sizeof out), "a\\\"b\\\\c\\u000a\\u0001z");
  EXPECT_STREQ(json_escape(nullptr, out, sizeof out), "");
  // The two letters and the terminator take three of the four bytes. The escaped quote needs two,
  // so the text ends before it and the letters after it are left out too.
  char small[4];
  EXPECT_STREQ(json_escape("ab\"cd", small, sizeof small), "ab") << "an escape is never split";
}

// A part that is exactly ".." is refused, but a name that merely starts with two dots, such as
// "..ring.json", passes. Empty parts, a leading slash, backslashes and a drive prefix are refused
// as well.
TEST(ClientFileNames, StayInsideTheWorkingDirectory) {
  struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"event_ring.json", true}, {"out/ring.json", true}, {"..ring.json", true}, {"", false},
      {"/etc/passwd", false},    {"../ring.json", false}, {"a/../../b", false},  {"a//b", false},
      {"C:ring", false},         {"..\\ring", false},     {"\\ring", false}};
  for (const auto& c : cases) EXPECT_EQ(debug_path_confined(c.path), c.ok ? 1 : 0) << c.path;
  EXPECT_EQ(debug_path_confined(nullptr), 0);
}

// Inserting, removing or moving a command shifts the indexes below and changes the totals, so this
// test must be updated together with the table.
TEST(CommandTable, Holds298NamesInOrderWith294Handlers) {
  // The first and last name of every group of ten.
  const struct {
    int index;
    const char* name;
  } marks[] = {
      {0, "phase_profile"},
      {9, "ping"},
      {10, "xlate"},
      {19, "xprobe"},
      {20, "xprobe_arm"},
      {29, "read_ram"},
      {30, "dump_ram"},
      {39, "ws_aspect"},
      {40, "ws_nw"},
      {49, "ws_dome_probe"},
      {50, "ws_census"},
      {59, "gl_interp"},
      {60, "gl_wide_fast"},
      {69, "cdrom_sector_dump"},
      {70, "cdrom_sector_history"},
      {79, "dma_cdrom_history"},
      {80, "sio_state"},
      {89, "audio_events"},
      {90, "card_buffer_dump"},
      {99, "sio_ctrl_reg_trace"},
      {100, "sio_ctrl_reg_window"},
      {109, "sreg_trace_find"},
      {110, "sreg_trace_stats"},
      {119, "dirty_insn_dump_file"},
      {120, "dirty_block_dump_file"},
      {129, "hle_dump"},
      {130, "card_trace_dump"},
      {139, "evcb_walk_dump"},
      {140, "evcb_walk_stats"},
      {149, "wtrace_ranges"},
      {150, "wtrace_dump"},
      {159, "wtrace_all_reset"},
      {160, "wtrace_trans_dump"},
      {169, "wtrace_clear"},
      {170, "freeze_check"},
      {179, "pc_probe_dump"},
      {180, "pc_probe_clear"},
      {189, "gp1_dump"},
      {190, "mdec_state"},
      {199, "input_route_append"},
      {200, "input_route_start"},
      {209, "step"},
      {210, "run_to_frame"},
      {219, "read_frame_ram"},
      {220, "set_snapshot"},
      {229, "display_ring_stats"},
      {230, "dump_buffer"},
      {239, "get_quads"},
      {240, "gte_state"},
      {249, "card_mgr_trace"},
      {250, "card_mgr_clear"},
      {259, "cd_read_log"},
      {260, "overlay_loader_status"},
      {269, "event_ring_clear"},
      {270, "overlay_diff_on"},
      {279, "s3_smear_watch"},
      {280, "callret_watch"},
      {289, "cd_overwrite"},
      {290, "cdrom_bursts"},
      {297, "overlay_rescan"},
  };
  const DebugCommand* t = debug_commands();
  int n = 0;
  std::set<std::string> names;
  // A set keeps each function once, so its size counts distinct handlers, however many names lead
  // to them.
  std::set<void (*)(int, const char*)> handlers;
  // The table ends at the entry whose name is null; n is then both the number of commands and the
  // index of that entry.
  for (; t[n].name; ++n) {
    ASSERT_NE(t[n].handler, nullptr) << t[n].name;
    EXPECT_TRUE(names.insert(t[n].name).second) << "twice: " << t[n].name;
    handlers.insert(t[n].handler);
    // The lookup must return the table's own entry, not just one with an equal name.
    EXPECT_EQ(debug_command_find(t[n].name), &t[n]) << t[n].name;
  }
  // This stops the test on a wrong count, because the marks below index the table up to 297 and a
  // shorter table would be read past its end.
  ASSERT_EQ(n, 298);
  EXPECT_EQ(t[n].handler, nullptr);
  for (const auto& m : marks) EXPECT_STREQ(t[m.index].name, m.name) << m.index;
  EXPECT_EQ(handlers.size(), 294u);
  // Each pair is two names for one handler. These four pairs account for the difference between
  // 298 names and 294 handlers.
  const char* const aliases[][2] = {{"read_ram", "dump_ram"},
                                    {"wtrace_arm", "wtrace_add"},
                                    {"wtrace_disarm", "wtrace_del"},
                                    {"wtrace_reset", "wtrace_clear"}};
  for (const auto& a : aliases)
    EXPECT_EQ(debug_command_find(a[0])->handler, debug_command_find(a[1])->handler) << a[0];
  // Names match exactly: case counts, and blanks around a name are not trimmed.
  for (const char* absent : {"Ping", "ping ", " ping", "", "nope"})
    EXPECT_EQ(debug_command_find(absent), nullptr) << "'" << absent << "'";
  EXPECT_EQ(debug_command_find(nullptr), nullptr);
}

}  // namespace
