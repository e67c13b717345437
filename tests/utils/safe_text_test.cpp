/*
 * Checks that sanitizing text swaps each UTF-16 surrogate without a partner for U+FFFD and leaves
 * the rest alone. Broken inputs are built unit by unit, and results are compared by content, by
 * length and, for valid text, by buffer address.
 */
#include "utils/safe_text.h"

#include <gtest/gtest.h>

using tamrix::SafeText;

namespace {

// Builds a string from raw UTF-16 units, so that a test can hold lone surrogates.
QString units(std::initializer_list<char16_t> list) {
  QString s;
  for (char16_t u : list) s.append(QChar(u));
  return s;
}

TEST(SafeText, ReplacesOnlyUnpairedSurrogatesOneForOne) {
  struct Case {
    const char* name;
    QString input;
    QString expected;
  };
  const Case cases[] = {
      {"empty", QString(), QString()},
      {"plain with controls", QStringLiteral("a\tb\x01"), QStringLiteral("a\tb\x01")},
      {"emoji pair", QStringLiteral("hi 😀"), QStringLiteral("hi 😀")},
      {"lone high at end", units({'a', 0xD83D}), units({'a', 0xFFFD})},
      {"lone low at start", units({0xDE00, 'b'}), units({0xFFFD, 'b'})},
      {"two highs then a low", units({0xD800, 0xD800, 0xDC00}), units({0xFFFD, 0xD800, 0xDC00})},
      {"high before a letter", units({0xD800, 'x', 0xDC00}), units({0xFFFD, 'x', 0xFFFD})},
      {"reversed pair", units({0xDC00, 0xD800}), units({0xFFFD, 0xFFFD})},
  };
  for (const Case& c : cases) {
    const QString out = SafeText::sanitize(c.input);
    EXPECT_EQ(out, c.expected) << c.name;
    // One unit replaces one unit, so offsets into the input stay valid in the output.
    EXPECT_EQ(out.size(), c.input.size()) << c.name;
  }
}

TEST(SafeText, CleanTextIsTheSameString) {
  const QString text = QString::fromUtf8("Привет 👋 мир");
  // Equal addresses prove that valid text comes back sharing its buffer, without a copy; constData
  // does not detach.
  EXPECT_EQ(SafeText::sanitize(text).constData(), text.constData());
  const QString broken = units({'a', 0xD800});
  EXPECT_NE(SafeText::sanitize(broken).constData(), broken.constData());
}

}  // namespace
