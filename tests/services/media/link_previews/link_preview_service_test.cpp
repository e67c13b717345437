/*
 * Tests the text side of link previews with plain strings and no server: normalizing a link,
 * cutting a text into plain and link segments, and finding the first usable link. The tables pair
 * an input with its exact result, where nullopt means that the input is refused or that a segment
 * is plain text. The segments pair the text as typed with the normalized address, so both outcomes
 * are checked together.
 */
#include "services/media/link_previews/link_preview_service.h"

#include <gtest/gtest.h>

namespace link_preview_service_test {

using namespace tamrix;

namespace {

// Puts the segments back together, so a split can be checked for lost or doubled characters.
QString joined(const QList<LinkTextSegment>& segments) {
  QString out;
  for (const auto& s : segments) out += s.text;
  return out;
}

TEST(LinkPreviewService, NormalizeUrl) {
  const struct {
    const char* input;
    std::optional<QString> expected;
  } cases[] = {
      {"  https://Example.COM/Path?q=1  ", QStringLiteral("https://example.com/Path?q=1")},
      {"www.example.com/a", QStringLiteral("https://www.example.com/a")},
      {"WWW.example.com", std::nullopt},  // only the lower-case prefix gets a scheme
      {"HTTP://example.com", QStringLiteral("http://example.com")},
      {"tamrix://contact/AB12CD", QStringLiteral("tamrix://contact/AB12CD")},
      {"ftp://example.com/file", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"mailto:a@example.com", std::nullopt},
      {"https://", std::nullopt},
      {"   ", std::nullopt},
      {"example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    // Scheme and host come out in lower case while path and query keep theirs:
    // "Example.COM/Path?q=1" becomes "example.com/Path?q=1".
    EXPECT_EQ(LinkPreviewService::normalizeUrl(QString::fromUtf8(c.input)), c.expected) << c.input;
  }
}

TEST(LinkPreviewService, SplitKeepsEveryCharacterAndCutsTrailingPunctuation) {
  using S = LinkTextSegment;
  const struct {
    const char* input;
    QList<S> expected;
  } cases[] = {
      {"", {S{"", std::nullopt}}},
      {"no links here", {S{"no links here", std::nullopt}}},
      {"see https://a.example/x.",
       {S{"see ", std::nullopt}, S{"https://a.example/x", "https://a.example/x"}, S{".", std::nullopt}}},
      // A closing bracket goes even when the link opened one.
      {"(https://a.example/wiki_(x))!",
       {S{"(", std::nullopt}, S{"https://a.example/wiki_(x", "https://a.example/wiki_(x"}, S{"))!", std::nullopt}}},
      {"wordwww.b.example", {S{"word", std::nullopt}, S{"www.b.example", "https://www.b.example"}}},
      {"<HTTPS://C.example>\"x\"",
       {S{"<", std::nullopt}, S{"HTTPS://C.example", "https://c.example"}, S{">\"x\"", std::nullopt}}},
      {"a tamrix://contact?data=e30 b",
       {S{"a ", std::nullopt}, S{"tamrix://contact?data=e30", "tamrix://contact?data=e30"}, S{" b", std::nullopt}}},
      // Pure punctuation after the prefix leaves no link.
      {"https://... ok", {S{"https://", std::nullopt}, S{"...", std::nullopt}, S{" ok", std::nullopt}}},
  };
  for (const auto& c : cases) {
    const QString input = QString::fromUtf8(c.input);
    const auto segments = LinkPreviewService::splitTextWithLinks(input);
    EXPECT_EQ(segments, c.expected) << c.input;
    EXPECT_EQ(joined(segments), input) << c.input;
  }
}

TEST(LinkPreviewService, FirstUrlSkipsWhatDoesNotNormalize) {
  EXPECT_EQ(LinkPreviewService::extractFirstUrl("https://, then www.d.example/p!"),
            std::optional<QString>("https://www.d.example/p"));
  EXPECT_EQ(LinkPreviewService::extractFirstUrl("plain text"), std::nullopt);
}

}  // namespace

}  // namespace link_preview_service_test
