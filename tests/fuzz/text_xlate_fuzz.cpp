// Mutation run over translation table files: each damaged table set is written into a fresh
// "translations" folder and loaded, then the tables meet guest RAM holding the seed tables'
// source bytes (argument strings, labels, messages, separators) and VRAM holding their pixels,
// and every report is asked for with a roomy and a tiny buffer. Any sanitizer report fails
// the run, and so does a report that breaks its promise (longer than its buffer, not ended by
// its NUL) or an argument register pointed anywhere but at its string or a stack slot below
// sp. Fixed seed: failures reproduce.
//
// usage: text_xlate_fuzz [inputs [seed]]
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_clock.h"
#include "gpu/gpu_render.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_state.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"

namespace fs = std::filesystem;

namespace {

using fuzz_clock::Rng;

constexpr uint32_t kSp = 0x801FFF00u;
constexpr uint32_t kArg = 0x80020001u;
constexpr size_t kMaxText = 16 * 1024;

fuzz_clock::Progress s_progress;  // read at exit, so it outlives main

// Tables that reach every loader path and every fixed-address pass; the addresses and bytes
// are also put into RAM and VRAM before each run.
const char* const kSeeds[] = {
    "[[entry]]\nsrc_hex = \"58595A\"\nen = \"Hello\\nWorld\"\n"
    "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"\\u30a2\\uff21 \\u3000!\"\nterm = \"ffff\"\n"
    "[[entry]]\nsrc_hex = \"616263\"\nde = \"\"\nen = \"Start\"\nram_addr = 0x80030000\nterm = \"none\"\n",
    "[[glyph_label]]\naddr = 0x80030100\nsrc_hex = \"41424344\"\nen = \"Label\"\nwidth = 8\n"
    "[[glyph_label]]\naddr = 0x807FFFFC\nsrc_hex = \"4142\"\nen = \"Edge\"\nwidth = 4294967295\n"
    "[[msg_sep]]\naddr = 0x80030200\n[[msg_sep]]\naddr = 0x807FFFFF\n",
    "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 2\nsrc_hex = \"0000000000000000\"\nen_hex = \"FF7FFF7FFF7FFF7F\"\n"
    "[[vram_patch]]\nx = 1022\ny = 510\nw = 2\nh = 2\nsrc_hex = \"0000000000000000\"\n"
    "en_hex = \"1F001F001F001F00\"\n",
    "entry = [1, \"x\", {src_hex = \"58595A\", en = \"abc\", ram_addr = -1}]\n"
    "glyph_label = [{addr = 0x80030300, src_hex = \"4142\", en = \"\\u0000\\u000d\\u000c\"}]\n",
};

const char* const kTokens[] = {
    "[", "]", "[[", "]]", "{", "}", "=", "\"", "'", ",", ".", "\n", "#", "\\",
    "-1", "0", "1", "2", "7", "8", "24", "25", "511", "512", "1000", "1023", "1024",
    "0x80000000", "0x801FFFFF", "0x807FFFFF", "0x80800000", "4294967295", "4294967296",
    "9223372036854775807", "-9223372036854775808", "2147483647", "-2147483648",
    "true", "1.5", "\"\"", "[]", "{}", "\"ffff\"", "\"FFFF\"", "\"none\"", "\"nul\"",
    "[[entry]]", "[[glyph_label]]", "[[vram_patch]]", "[[msg_sep]]", "[entry]",
    "src_hex", "en", "de", "en_hex", "term", "ram_addr", "addr", "width", "x", "y", "w", "h",
    "\"41\"", "\"4142434\"", "\"zz\"", "\"FFFF\"", "\"82\"", "\"\\u0000\"", "\"\\uffff\"",
    "\"\\ud7ff\"", "\"\\U0010FFFF\"", "\xC3", "\xE3\x81", "\xFF", "[[[[[[[[", "a.b.c.d.e",
};

std::string mutate(Rng& rng, std::string text) {
  const size_t edits = 1 + rng.below(6);
  for (size_t e = 0; e < edits; ++e) {
    const size_t at = rng.below(text.size() + 1);
    switch (rng.below(6)) {
      case 0:
        if (!text.empty()) text[rng.below(text.size())] = (char)rng.next();
        break;
      case 1:
        text.insert(at, kTokens[rng.below(sizeof kTokens / sizeof kTokens[0])]);
        break;
      case 2:
        text.erase(at, rng.below(16));
        break;
      case 3: {
        const size_t from = rng.below(text.size() + 1);
        text.insert(at, text.substr(from, rng.below(64)));
        break;
      }
      case 4:
        text.insert(at, std::string(1 + rng.below(200), "[{\"a=.,"[rng.below(7)]));
        break;
      default:
        text.insert(at, kSeeds[rng.below(sizeof kSeeds / sizeof kSeeds[0])]);
        break;
    }
    if (text.size() > kMaxText) text.resize(kMaxText);
  }
  return text;
}

void put(uint8_t* ram, uint32_t a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < b.size(); ++i) ram[(a + i) & (PSX_RAM_SIZE - 1)] = b[i];
}

// RAM and VRAM as the seed tables expect them, and a stack with sp at kSp.
void set_up_machine(uint8_t* ram, uint16_t* vram) {
  memset(ram, 0, PSX_RAM_SIZE);
  memset(vram, 0, 1024 * 512 * sizeof(uint16_t));
  put(ram, kArg, {'X', 'Y', 'Z', 0});
  put(ram, kArg + 16, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0xFF, 0xFF});
  put(ram, kArg + 48, {'a', 'b', 'c', 0x07, 0});
  put(ram, 0x80030000u, {'a', 'b', 'c'});
  put(ram, 0x80030100u, {'A', 'B', 'C', 'D'});
  put(ram, 0x807FFFFCu, {'A', 'B'});
  put(ram, 0x80030200u, {0x40, 0x81});
  put(ram, 0x807FFFFFu, {0x40});
  put(ram, 0x80030300u, {'A', 'B'});
}

bool report_ok(const char* sub, int32_t size) {
  std::vector<char> buf((size_t)size + 64, (char)0x5A);
  const int32_t n = text_xlate_debug_json(sub, buf.data(), size);
  if (n < 0 || n >= size || buf[(size_t)n] != '\0' || strlen(buf.data()) != (size_t)n) return false;
  for (size_t i = (size_t)size; i < buf.size(); ++i)
    if (buf[i] != (char)0x5A) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t inputs = argc > 1 ? strtoull(argv[1], nullptr, 10) : 1000;
  Rng rng{argc > 2 ? strtoull(argv[2], nullptr, 10) : 0x7A61u};
  fuzz_clock::Budget budget(inputs);
  s_progress.name = "text_xlate_fuzz";
  fuzz_clock::quiet_and_watch(&s_progress);

  const fs::path root = fs::temp_directory_path() / ("text_xlate_fuzz_" + std::to_string(getpid()));
  const fs::path dir = root / "translations";
  static uint16_t vram[1024 * 512];
  gr_init(vram);
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t scratch = (kSp & ~7u) - XLATE_SCRATCH_BELOW_SP;
  const uint32_t scratch_low = scratch - 3 * XLATE_SCRATCH_SLOT;
  uint64_t failures = 0, n = 0, replacing = 0;

  for (; budget.more(n); ++n) {
    s_progress.input = n;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dir);
    const size_t files = 1 + rng.below(3);
    for (size_t f = 0; f < files; ++f) {
      std::string text = kSeeds[rng.below(sizeof kSeeds / sizeof kSeeds[0])];
      if (rng.below(8) != 0) text = mutate(rng, text);
      std::ofstream(dir / (std::to_string(f) + ".toml"), std::ios::binary) << text;
    }
    text_xlate_reset();
    set_up_machine(ram, vram);
    if (rng.below(4) == 0) setenv("PSX_XLATE_CAPTURE", "1", 1);
    const char* langs[] = {"en", "de", "jp", ""};
    text_xlate_init(root.c_str(), langs[rng.below(4)]);
    unsetenv("PSX_XLATE_CAPTURE");

    if (rng.below(3) == 0) text_xlate_set_language(langs[rng.below(4)]);

    // The first call makes the fixed-address pass; each looks at the argument strings, the
    // second also at what the first wrote.
    CPUState ctx{};
    ctx.gpr[29] = kSp;
    bool replaced = false;
    for (uint32_t call = 0; call < 2; ++call) {
      const uint32_t written = ctx.gpr[4];
      ctx.gpr[4] = kArg;
      ctx.gpr[5] = kArg + 16;
      ctx.gpr[6] = kArg + 48;
      ctx.gpr[7] = call ? written : kArg + (uint32_t)rng.below(64);
      text_xlate_on_dispatch(&ctx, 0x80010000u);
      for (int r = 4; r <= 7; ++r) {
        const uint32_t v = ctx.gpr[r];
        const bool kept = v >= kArg && v < kArg + 64;
        const bool slot = v >= scratch_low && v <= scratch && (scratch - v) % XLATE_SCRATCH_SLOT == 0;
        replaced |= slot;
        if (!kept && !slot) {
          printf("input %llu: a%d = 0x%08X, neither its string nor a slot below sp\n", (unsigned long long)n, r - 4,
                 v);
          ++failures;
        }
      }
    }
    replacing += replaced;
    text_xlate_vram_upload(0, 0, 1024, 512);
    text_xlate_vram_upload((int32_t)rng.next(), (int32_t)rng.next(), (int32_t)rng.next(), (int32_t)rng.next());
    for (const char* sub : {"stats", "vpatch", "glyph", "todo", "all", "reload"}) {
      for (int32_t size : {1, 2, 100, 300, 1 << 16}) {
        if (!report_ok(sub, size)) {
          printf("input %llu: report \"%s\" into %d bytes broke its bounds\n", (unsigned long long)n, sub, size);
          ++failures;
        }
      }
    }
  }
  s_progress.finished = true;
  text_xlate_reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  printf("text_xlate_fuzz: %llu inputs (%llu replaced an argument), %llu failures\n", (unsigned long long)n,
         (unsigned long long)replacing, (unsigned long long)failures);
  return failures ? 1 : 0;
}
