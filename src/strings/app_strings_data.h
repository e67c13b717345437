#pragma once

#include <cstddef>

namespace tamrix::strings {

// One key of a built-in strings table with its text per language, in the order of
// `AppLanguage` (ru, en, es, de, fr, zh, ar); nullptr where a language has none.
struct StringRow {
  const char* key;
  const char* texts[7];
};

extern const StringRow kMainRows[];
extern const size_t kMainRowsCount;
extern const StringRow kExtraRows[];
extern const size_t kExtraRowsCount;

}  // namespace tamrix::strings
