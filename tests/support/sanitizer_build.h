// Whether this program was built with AddressSanitizer (the sanitizer build adds
// UndefinedBehaviorSanitizer with it). Instrumented code runs several times slower and maps a
// shadow of the whole address space, so a few tests size their work or their limits by it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_sanitizer_build = true;
#else
inline constexpr bool k_sanitizer_build = false;
#endif
