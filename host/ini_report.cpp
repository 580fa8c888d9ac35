/*
 * Loads a small text file whole into a string and reports trouble on stderr. A reader calls
 * ini_read_file first, walks the text with ini_for_each_line, hands unusable lines to
 * IniIgnoredLines::note, and calls report once at the end.
 */
#include "host/ini_report.h"

#include <cerrno>
#include <cstring>

#include "common/file_open.h"

namespace {

// Binding files are a few kilobytes; a far larger file is not one.
constexpr std::size_t kIniMaxBytes = 4u << 20;

// Shown in a line: control bytes as "?", cut after 60 characters.
std::string shown(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    if (out.size() >= 60) {
      out += "...";
      break;
    }
    const unsigned char c = static_cast<unsigned char>(ch);
    out += (c < 0x20 || c == 0x7F) ? '?' : ch;
  }
  return out;
}

}  // namespace

bool ini_read_file(const char* path, const char* what, std::string* text) {
  text->clear();
  char why[1024];
  int result = FILE_OPEN_OK;
  std::FILE* f = file_fopen_regular(path, &result, why, sizeof why);
  if (!f) {
    if (result != FILE_OPEN_MISSING)
      std::fprintf(stderr, "psxtrelvik: %s %s and is not read; %s\n", path, why, what);
    return false;
  }
  char buf[4096];
  std::size_t n;
  // Reading stops soon after the limit is passed, so the text may end up to one buffer over it.
  // That excess is how a file too large is told from one of exactly 4,194,304 bytes, which is
  // accepted.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text->size() <= kIniMaxBytes)
    text->append(buf, n);
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int err = errno;
  std::fclose(f);
  if (failed || text->size() > kIniMaxBytes) {
    std::fprintf(stderr, "psxtrelvik: %s %s and is not read; %s\n", path,
                 failed ? (std::string("cannot be read: ") + std::strerror(err)).c_str()
                        : "is larger than a binding file can be",
                 what);
    text->clear();
    return false;
  }
  return true;
}

void IniIgnoredLines::note(int number, const std::string& text, const char* why) {
  // Only the first line is kept for the message; later ones just raise the count.
  if (count_++ == 0) {
    first_number_ = number;
    first_text_ = shown(text);
    first_why_ = why;
  }
}

void IniIgnoredLines::report() const {
  if (count_ == 0) return;
  if (count_ == 1)
    std::fprintf(stderr, "psxtrelvik: %s: line %d \"%s\" is ignored: %s\n", path_.c_str(), first_number_,
                 first_text_.c_str(), first_why_.c_str());
  else
    std::fprintf(stderr, "psxtrelvik: %s: line %d \"%s\" is ignored: %s; %d more lines are ignored too\n",
                 path_.c_str(), first_number_, first_text_.c_str(), first_why_.c_str(), count_ - 1);
}
