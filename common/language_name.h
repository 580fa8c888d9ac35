// A language code as the player names one (settings.toml's [localization] language, PSX_LANG):
// "en", "pt-BR", "zh_Hant". The translation tables look it up as a key, and a name that could be
// read as a path or hold control characters has no place in a line or a file, so every reader
// of a language takes the same rule.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { LANGUAGE_NAME_MAX = 35 };

// 1 when text is 1 to LANGUAGE_NAME_MAX ASCII letters, digits, '-' and '_'; else 0 (also for null).
int language_name_valid(const char* text);

// The rule in words, to follow "is not" in a line that refuses a language.
#define LANGUAGE_NAME_RULE "a language name (up to 35 letters, digits, \"-\" and \"_\")"

#ifdef __cplusplus
}
#endif
