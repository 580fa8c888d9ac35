// The one rule every reader of a language code follows (settings.toml, PSX_LANG).
#include <gtest/gtest.h>

#include <string>

#include "common/language_name.h"

TEST(LanguageName, NamesPassAndPathsOrOddBytesDoNot) {
  const std::string longest(LANGUAGE_NAME_MAX, 'a'), too_long(LANGUAGE_NAME_MAX + 1, 'a');
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"en", true},
      {"pt-BR", true},
      {"zh_Hant", true},
      {longest.c_str(), true},
      {too_long.c_str(), false},
      {"", false},
      {"../../etc/passwd", false},
      {"fr/../de", false},
      {"en us", false},
      {"fr\n", false},
      {"\xC3\xA9n", false},  // a letter outside ASCII
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(language_name_valid(c.text) != 0, c.valid);
  }
}
