// Reader of overlay capture files. The format is plain JSON written by the runtime; the
// reader accepts any JSON layout of it and refuses what is not a v2 capture.
#include "tools/recompiler/capture_input.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace PSXTrelvik::Recompiler {

namespace {

// kind decides which field holds the value: text for a string, items for a list, members for an
// object, number for a number and, as 1 or 0, for a bool. A default Value is null, which is why
// the null branch of the parser sets no field.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> members;
};

// Recursive descent over the text with one cursor, i_, which moves forward as tokens are consumed.
// The parser keeps references to the text and the source name, so both must outlive it; the Value
// it returns owns copies and does not depend on it.
class Parser {
 public:
  Parser(const std::string& s, const std::string& src) : s_(s), src_(src) {}
  Value document() {
    Value v = value();
    space();
    if (i_ != s_.size()) fail("text after the end of the document");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw RecompileError(src_ + ": byte " + std::to_string(i_) + ": " + what);
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  bool eat(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail(std::string("expected '") + c + "'");
  }
  // Bytes are copied as they stand, so UTF-8 passes through. An escape without a case of its own
  // yields the character itself, which covers the quote, the slash and the backslash.
  std::string string() {
    expect('"');
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) break;
      c = s_[i_++];
      switch (c) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (i_ + 4 > s_.size()) fail("short \\u escape");
          const unsigned long u = std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16);
          i_ += 4;
          if (u >= 0x80) fail("non-ASCII \\u escape");
          out += char(u);
          break;
        }
        default:
          out += c;
      }
    }
    if (i_ >= s_.size()) fail("unterminated string");
    ++i_;
    return out;
  }
  Value value() {
    // Counts the values open around this one: the 65th level is refused, which bounds the
    // recursion. A throw skips the decrement at the end, but it also ends the parse.
    if (++depth_ > 64) fail("nesting too deep");
    space();
    if (i_ >= s_.size()) fail("unexpected end");
    Value v;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Value::Kind::Object;
      if (!eat('}')) {
        do {
          space();
          std::string k = string();
          expect(':');
          // A repeated key overwrites the earlier value, so the last one counts.
          v.members[k] = value();
        } while (eat(','));
        expect('}');
      }
    } else if (c == '[') {
      ++i_;
      v.kind = Value::Kind::Array;
      if (!eat(']')) {
        do v.items.push_back(value());
        while (eat(','));
        expect(']');
      }
    } else if (c == '"') {
      v.kind = Value::Kind::String;
      v.text = string();
    } else if (s_.compare(i_, 4, "true") == 0 || s_.compare(i_, 5, "false") == 0) {
      v.kind = Value::Kind::Bool;
      v.number = s_[i_] == 't';
      i_ += s_[i_] == 't' ? 4 : 5;
    } else if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
    } else {
      char* end = nullptr;
      // c_str() ends in a NUL, which stops the scan at the end of the text; an end pointer that
      // has not moved means there was no number.
      v.number = std::strtod(s_.c_str() + i_, &end);
      if (end == s_.c_str() + i_) fail("bad value");
      v.kind = Value::Kind::Number;
      i_ = size_t(end - s_.c_str());
    }
    --depth_;
    return v;
  }
  const std::string& s_;
  const std::string& src_;
  size_t i_ = 0;
  int depth_ = 0;
};

// Four characters of 6 bits make 24 bits, cut into three bytes: "TWFu" is 19, 22, 5, 46, thus
// 0x4D616E. Padding drops bytes from the end: "TQ==" gives just 0x4D. Empty text gives no bytes.
std::vector<uint8_t> base64(const std::string& t, const std::string& where) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (t.size() % 4) throw RecompileError(where + ": bytes_b64 is not base64");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < t.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      // An '=' counts as padding, -2, in the last two places of the last group; anywhere else
      // val() answers -1 and the text is refused.
      v[k] = t[i + k] == '=' && i + 4 == t.size() && k >= 2 ? -2 : val(t[i + k]);
      if (v[k] == -1) throw RecompileError(where + ": bytes_b64 is not base64");
    }
    // Padding in the third place demands it in the fourth: "TQ=u" is refused.
    if (v[2] == -2 && v[3] != -2) throw RecompileError(where + ": bytes_b64 is not base64");
    const uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 |
                       uint32_t(v[2] < 0 ? 0 : v[2]) << 6 | uint32_t(v[3] < 0 ? 0 : v[3]);
    out.push_back(uint8_t(w >> 16));
    if (v[2] >= 0) out.push_back(uint8_t(w >> 8));
    if (v[3] >= 0) out.push_back(uint8_t(w));
  }
  return out;
}

// Wants text such as "0x80010000": the prefix, at least one more character, and nothing left over
// after the hex digits. end is set only for a string, so the kind is tested before *end is read.
// The range test matters where unsigned long has 64 bits.
uint32_t address(const Value& v, const std::string& where) {
  char* end = nullptr;
  const unsigned long a =
      v.kind == Value::Kind::String ? std::strtoul(v.text.c_str(), &end, 16) : 0;
  if (v.kind != Value::Kind::String || v.text.size() < 3 || v.text.compare(0, 2, "0x") != 0 ||
      *end || a > 0xFFFFFFFFul)
    throw RecompileError(where + ": not an address: " + v.text);
  return uint32_t(a);
}

std::vector<uint32_t> addresses(const Value& obj, const char* key, const std::string& where) {
  auto it = obj.members.find(key);
  if (it == obj.members.end() || it->second.kind != Value::Kind::Array)
    throw RecompileError(where + ": " + key + " is missing or not a list");
  std::vector<uint32_t> out;
  for (const Value& v : it->second.items) out.push_back(address(v, where + " " + key));
  return out;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

// The first bad window throws, so the caller gets the whole file or nothing. An empty list parses
// to no windows.
std::vector<CaptureWindow> parse_capture_file(const std::string& text,
                                              const std::string& source_name) {
  const Value doc = Parser(text, source_name).document();
  if (doc.kind != Value::Kind::Array)
    throw RecompileError(source_name + ": a capture file is a list of windows");
  std::vector<CaptureWindow> out;
  for (size_t n = 0; n < doc.items.size(); ++n) {
    const Value& w = doc.items[n];
    const std::string where = source_name + ": window " + std::to_string(n);
    if (w.kind != Value::Kind::Object) throw RecompileError(where + ": not an object");
    auto get = [&](const char* key, Value::Kind kind) -> const Value& {
      auto it = w.members.find(key);
      if (it == w.members.end() || it->second.kind != kind)
        throw RecompileError(where + ": bad or missing " + key);
      return it->second;
    };
    if (get("schema", Value::Kind::String).text != "psxtrelvik overlay capture v2")
      throw RecompileError(where + ": schema is not \"psxtrelvik overlay capture v2\"");
    CaptureWindow c;
    c.load_addr = address(get("load_addr", Value::Kind::String), where + " load_addr");
    const double size = get("size", Value::Kind::Number).number;
    c.bytes = base64(get("bytes_b64", Value::Kind::String).text, where);
    // Compared as doubles, so a fractional size such as 16.5 cannot match a byte count by being
    // cut to an integer.
    if (size < 0 || size != double(c.bytes.size()))
      throw RecompileError(where + ": size does not match bytes_b64");
    // The mask drops the segment bits, so 0x80010000 is checked as 0x10000. The sum is taken in 64
    // bits and may reach the 2 MB limit exactly: 0x1000 bytes at 0x801FF000 fit, four more do not.
    if ((c.load_addr & 3) || (uint64_t(c.load_addr & 0x1FFFFFFFu) + c.bytes.size() > 0x200000u))
      throw RecompileError(where + ": the window lies outside RAM");
    c.executed = addresses(w, "executed_pcs", where);
    c.seeds = addresses(w, "seeds", where);
    // Seeds are compared with load_addr unmasked, so they must use the same segment as the window.
    // Testing s < c.load_addr first keeps the subtraction from wrapping.
    for (uint32_t s : c.seeds)
      if (s < c.load_addr || s - c.load_addr >= c.bytes.size() || (s & 3))
        throw RecompileError(where + ": seed " + hex(s) + " lies outside the window");
    out.push_back(std::move(c));
  }
  return out;
}

Input input_from_capture(const std::filesystem::path& file, uint32_t window_addr) {
  std::ifstream f(file, std::ios::binary);
  if (!f) throw RecompileError("cannot read " + file.string());
  std::stringstream ss;
  ss << f.rdbuf();
  const std::vector<CaptureWindow> windows = parse_capture_file(ss.str(), file.filename().string());
  const CaptureWindow* pick = nullptr;
  std::string list;
  for (const CaptureWindow& w : windows) {
    list += " " + hex(w.load_addr);
    // pick points into windows, which lives to the end of the function. With window_addr 0 a file
    // of two windows picks none and ends in the "name a window" error.
    if (window_addr ? w.load_addr == window_addr : windows.size() == 1) pick = &w;
  }
  if (!pick)
    throw RecompileError(
        file.filename().string() + ": " +
        (window_addr ? "no window at " + hex(window_addr) : std::string("name a window")) +
        " (windows:" + (list.empty() ? " none" : list) + ")");
  // Code the interpreter reached only by calls inside interpreted code has no entry of its
  // own: its lowest executed word is where discovery starts then.
  std::vector<uint32_t> seeds = pick->seeds;
  if (seeds.empty() && !pick->executed.empty()) seeds.push_back(pick->executed.front());
  if (seeds.empty())
    throw RecompileError(file.filename().string() + ": the window has no executed code");
  Input in;
  in.form = Form::Game;
  in.image = pick->bytes;
  in.load_address = pick->load_addr;
  in.text_size = uint32_t(pick->bytes.size());
  in.entry_pc = seeds.front();
  for (uint32_t s : seeds) in.seeds.push_back(Seed{s, ""});
  // Whole-image discovery would also try the words of the window that no seed leads to.
  in.options.discovery = Discovery::Reachable;
  in.source_note = file.filename().string() + " window " + hex(pick->load_addr);
  return in;
}

}  // namespace PSXTrelvik::Recompiler
