/*
 * Reads a cue sheet line by line into a CueSheet of files, tracks and notes, and finds the named
 * files on disk. parse_cue_sheet tries a line as FILE, then TRACK, then INDEX, passes over
 * anything else, and holds the current track in local variables until its INDEX 01 completes it.
 * Order in the sheet therefore matters: a track belongs to the last FILE recorded above it.
 * Keywords are matched on an upper-cased copy of the line, while file names are cut from the
 * original. The scan helpers share a cursor, pos, which the parser sets back to 0 before it tries
 * another keyword.
 */
#include "devices/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <system_error>

#include "common/file_open.h"

namespace PSXTrelvikV4 {

namespace fs = std::filesystem;

// A real cue sheet is a few kilobytes even with 99 tracks; anything far larger is not one,
// and reading it line by line could hold a whole disc image in memory.
static constexpr uintmax_t kMaxCueBytes = 4u << 20;

// Changes only a to z and keeps the length, so an offset found in the upper-cased text is valid in
// the original too. UTF-8 bytes in file names pass through unchanged, whatever the locale.
static std::string upper_ascii(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

// Compares directly because std::isspace depends on the locale and is undefined for a negative
// char.
static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

static void skip_blanks(const std::string& s, size_t& pos) {
  while (pos < s.size() && is_blank(s[pos])) ++pos;
}

// Next whitespace-delimited word starting at pos; pos ends just after it.
static std::string next_word(const std::string& s, size_t& pos) {
  skip_blanks(s, pos);
  const size_t start = pos;
  while (pos < s.size() && !is_blank(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

// Matches a prefix without checking that the word ends there: "TRACK01" passes as TRACK and leaves
// pos at the digits. On failure pos may have moved, so the caller must reset it.
static bool match_keyword(const std::string& s, size_t& pos, const char* keyword) {
  skip_blanks(s, pos);
  for (const char* k = keyword; *k; ++k, ++pos) {
    if (pos >= s.size() || s[pos] != *k) return false;
  }
  return true;
}

// A decimal integer as scanf's %d reads it (leading blanks, optional sign); out-of-range values
// do not match.
static bool scan_int(const std::string& s, size_t& pos, int64_t& value) {
  skip_blanks(s, pos);
  size_t p = pos;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    negative = s[p] == '-';
    ++p;
  }
  const size_t digits = p;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
  // A lone sign or a missing number fails with value untouched and pos moved past blanks at most.
  if (p == digits) return false;
  int64_t v = 0;
  const auto res = std::from_chars(s.data() + digits, s.data() + p, v);
  // from_chars reports what does not fit int64_t, and the second test holds the magnitude to
  // INT32_MAX, so the parser's frame arithmetic cannot overflow 64 bits.
  if (res.ec != std::errc() || v > INT32_MAX) return false;
  value = negative ? -v : v;
  pos = p;
  return true;
}

// Skips no blanks, unlike scan_int: "00: 02" reads as part of a time, "00 :02" does not.
static bool match_char(const std::string& s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// The FILE keyword counts only as the first word of the line, so REM, TITLE or PERFORMER text
// that mentions it is not taken for a file.
static bool is_file_line(const std::string& upper, size_t& after_keyword) {
  size_t pos = 0;
  skip_blanks(upper, pos);
  // pos is at most size(), where compare is still valid and finds the empty rest unequal to FILE.
  if (upper.compare(pos, 4, "FILE") != 0) return false;
  pos += 4;
  // A quote may follow the keyword directly, but a longer word such as FILENAME is refused.
  if (pos < upper.size() && !is_blank(upper[pos]) && upper[pos] != '"') return false;
  after_keyword = pos;
  return true;
}

// The track types a cue sheet can give; any other is taken as data (as audio when it holds the
// word AUDIO), said in a note.
static const char* const kTrackTypes[] = {"AUDIO",      "CDG",        "MODE1/2048", "MODE1/2352", "MODE2/2048",
                                          "MODE2/2324", "MODE2/2336", "MODE2/2352", "CDI/2336",   "CDI/2352"};

// A word of the file as a note shows it: control and non-ASCII bytes as \xNN.
static std::string printable(const std::string& word) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : word) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The backslash is escaped too, as \x5C, so a \x in the note can only be the start of an
    // escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

static std::string unknown_track_note(size_t line_number, int64_t number, const std::string& type, bool audio) {
  std::string known;
  const size_t n = sizeof kTrackTypes / sizeof kTrackTypes[0];
  for (size_t i = 0; i < n; ++i) known += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + kTrackTypes[i];
  return "line " + std::to_string(line_number) + ": TRACK " + std::to_string(number) + " " + printable(type) +
         " is not a track type (" + known + "); the track is read as " + (audio ? "audio" : "data");
}

// One missing or non-BINARY file rules out the whole sheet. Tracks are not looked at, so a sheet
// with files and no tracks passes.
bool CueSheet::usable() const {
  if (!ok || files.empty()) return false;
  for (const CueFileRef& f : files) {
    if (!f.binary || !f.exists) return false;
  }
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const CueFileRef& f : files) {
    if (!f.binary) return true;
  }
  return false;
}

// Returns 0 when there is no data track, even if files is empty, so callers must compare the index
// with files.size() before using it.
size_t CueSheet::data_file_index() const {
  for (const CueTrackRef& t : tracks) {
    if (!t.audio && t.file_index < files.size()) return t.file_index;
  }
  return 0;
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
  CueSheet sheet;
  std::error_code ec;
  // Only a regular file is read: a FIFO would hold the open for good.
  if (file_check_regular(cue_path.c_str(), nullptr, 0) != FILE_OPEN_OK) return sheet;
  const uintmax_t size = fs::file_size(cue_path, ec);
  // Only a known size above the limit stops the parse; a failed size query does not.
  if (!ec && size > kMaxCueBytes) return sheet;
  std::ifstream in(cue_path, std::ios::binary);
  if (!in.is_open()) return sheet;
  // Set before the first line is read and taken back after the loop if the stream breaks.
  sheet.ok = true;

  const fs::path cue_dir = cue_path.parent_path();
  int64_t track_number = -1;
  bool track_audio = false;
  int64_t pending_index00 = 0;
  bool has_pending_index00 = false;

  std::string line;
  size_t line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string upper = upper_ascii(line);

    size_t pos = 0;
    if (is_file_line(upper, pos)) {
      // Drops a track still waiting for its INDEX 01, which would otherwise be credited to the new
      // file.
      track_number = -1;
      has_pending_index00 = false;
      pending_index00 = 0;
      std::string name;
      const size_t quote = line.find('"', pos);
      if (quote != std::string::npos) {
        const size_t close = line.find('"', quote + 1);
        if (close == std::string::npos) continue;
        name = line.substr(quote + 1, close - quote - 1);
        pos = close + 1;
      } else {
        // Without quotes the name ends at the first blank.
        name = next_word(line, pos);
      }
      if (name.empty()) continue;
      const std::string type = upper_ascii(next_word(line, pos));
      CueFileRef ref;
      ref.name = name;
      ref.binary = type == "BINARY";
      ref.path = resolve_cue_relative_file(cue_dir, name);
      std::error_code fec;
      ref.exists = fs::exists(ref.path, fec) && !fs::is_directory(ref.path, fec);
      sheet.files.push_back(std::move(ref));
      continue;
    }

    pos = 0;
    int64_t number = 0;
    if (match_keyword(upper, pos, "TRACK") && scan_int(upper, pos, number)) {
      const std::string type = next_word(upper, pos).substr(0, 31);
      if (!type.empty()) {
        track_number = number;
        track_audio = type.find("AUDIO") != std::string::npos;
        if (std::find(std::begin(kTrackTypes), std::end(kTrackTypes), type) == std::end(kTrackTypes))
          sheet.notes.push_back(unknown_track_note(line_number, number, type, track_audio));
        // Without this reset a track lacking an INDEX 00 would inherit the one left by the track
        // before.
        has_pending_index00 = false;
        pending_index00 = 0;
      }
      continue;
    }

    pos = 0;
    int64_t index = 0, mm = 0, ss = 0, ff = 0;
    if (match_keyword(upper, pos, "INDEX") && scan_int(upper, pos, index) && scan_int(upper, pos, mm) &&
        match_char(upper, pos, ':') && scan_int(upper, pos, ss) && match_char(upper, pos, ':') &&
        scan_int(upper, pos, ff)) {
      // -1 means that no track is open: before a TRACK line, after a FILE line and after an INDEX
      // 01.
      if (track_number <= 0 || sheet.files.empty()) continue;
      // Negative or overflowing times are not positions at all; such a line is skipped.
      if (mm < 0 || ss < 0 || ff < 0) continue;
      // 75 frames make a second and 4500 a minute, so 01:02:03 gives 4500 + 150 + 3 = 4653.
      const int64_t frames = mm * 4500 + ss * 75 + ff;
      if (frames > INT32_MAX) continue;
      if (index == 0) {
        pending_index00 = frames;
        has_pending_index00 = true;
      } else if (index == 1) {
        CueTrackRef t;
        t.number = int32_t(track_number);
        t.audio = track_audio;
        t.file_index = sheet.files.size() - 1;
        t.index01 = int32_t(frames);
        t.index00 = has_pending_index00 ? int32_t(pending_index00) : 0;
        t.has_index00 = has_pending_index00;
        sheet.tracks.push_back(t);
        // Closes the track, so a second INDEX 01 adds no duplicate entry and an INDEX 02 is
        // ignored.
        track_number = -1;
      }
    }
  }
  // Reaching the end of the file does not set badbit; a read error does.
  if (in.bad()) sheet.ok = false;
  return sheet;
}

fs::path resolve_cue_relative_file(const fs::path& cue_dir, const std::string& name) {
  std::string fixed = name;
  for (char& c : fixed) {
    if (c == '\\') c = '/';
  }
  const fs::path named(fixed);
  const fs::path candidate = named.has_root_directory() ? named : cue_dir / named;
  std::error_code ec;
  // An exact match wins over a name that differs in case.
  if (fs::exists(candidate, ec)) return candidate;

  // Only the last component is compared without regard to case; directories in the name must match
  // as written. A bare name has an empty parent, which stands for the current directory.
  const fs::path parent = candidate.parent_path().empty() ? fs::path(".") : candidate.parent_path();
  const std::string wanted = upper_ascii(candidate.filename().string());
  ec.clear();
  if (fs::is_directory(parent, ec)) {
    fs::directory_iterator it(parent, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (upper_ascii(it->path().filename().string()) == wanted) return it->path();
    }
  }
  // Nothing matched, so the path goes back as built and the caller's own exists test decides.
  return candidate;
}

bool path_has_extension_ci(const fs::path& path, const std::string& extension) {
  return upper_ascii(path.extension().string()) == upper_ascii(extension);
}

}  // namespace PSXTrelvikV4
