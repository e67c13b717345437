// The Telegram link grammar: names, web links on the link hosts, `tg` links, and everything else.
#include "utils/telegram_link_resolver.h"

#include <gtest/gtest.h>

using tamrix::TelegramLinkKind;
using tamrix::TelegramLinkResolver;

namespace {

// Each row fixes all the fields of one parse. A bare name needs some minimum length: "news" is
// accepted while "abc" is not, and the same holds for the domain of a tg link, where "ab" fails.
TEST(TelegramLinkResolver, ClassifiesNamesLinksAndOtherText) {
  constexpr auto pub = TelegramLinkKind::publicChannelOrUsername;
  constexpr auto inv = TelegramLinkKind::inviteLink;
  constexpr auto other = TelegramLinkKind::unsupportedButCopyable;
  struct Case {
    const char* text;
    TelegramLinkKind kind;
    bool telegram;
    const char* query;  // none: no query
    // Never absent: for unsupported text it is the text itself, so there is still something to
    // copy. For a name it is rebuilt, which drops the message number in /news/123 and the /s/
    // prefix.
    const char* canonical;
    // Held in decoded form: "+Hash%20x" gives "Hash x" although the canonical link keeps the %20,
    // and invite=a%2Bb gives "a+b". The word joinchat with no hash after it is read as an ordinary
    // name.
    const char* hash;  // none: no invite hash
  };
  const Case cases[] = {
      {"  @chan_42 ", pub, true, "@chan_42", "https://t.me/chan_42", nullptr},
      {"news", pub, true, "@news", "https://t.me/news", nullptr},
      {"abc", other, false, nullptr, "abc", nullptr},
      {"@", other, false, nullptr, "@", nullptr},
      {"", other, false, nullptr, "", nullptr},
      {"https://t.me/news/123", pub, true, "@news", "https://t.me/news", nullptr},
      {"https://www.telegram.me/s/news", pub, true, "@news", "https://t.me/news", nullptr},
      {"https://t.me/c/123/456", other, true, nullptr, "https://t.me/c/123/456", nullptr},
      {"https://t.me/joinchat/AbC_1", inv, true, nullptr, "https://t.me/+AbC_1", "AbC_1"},
      {"https://t.me/+Hash%20x", inv, true, nullptr, "https://t.me/+Hash%20x", "Hash x"},
      {"https://t.me/joinchat", pub, true, "@joinchat", "https://t.me/joinchat", nullptr},
      {"https://t.me/", other, true, nullptr, "https://t.me/", nullptr},
      {"https://example.com/news", other, false, nullptr, "https://example.com/news", nullptr},
      {"t.me/news", other, false, nullptr, "t.me/news", nullptr},
      {"tg://resolve?domain=news_bot", pub, true, "@news_bot", "https://t.me/news_bot", nullptr},
      {"TG://join?invite=a%2Bb", inv, true, nullptr, "https://t.me/+a+b", "a+b"},
      {"tg://resolve?domain=ab", other, true, nullptr, "tg://resolve?domain=ab", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parse = TelegramLinkResolver::parse(QString::fromUtf8(c.text));
    EXPECT_EQ(parse.kind, c.kind);
    EXPECT_EQ(parse.isTelegramLink, c.telegram);
    // A null pointer in the table becomes nullopt, so a missing query is told apart from an empty
    // one.
    EXPECT_EQ(parse.query, c.query ? std::optional<QString>(QString::fromUtf8(c.query)) : std::nullopt);
    EXPECT_EQ(parse.canonicalUrl, QString::fromUtf8(c.canonical));
    EXPECT_EQ(parse.inviteHash, c.hash ? std::optional<QString>(QString::fromUtf8(c.hash)) : std::nullopt);
    EXPECT_EQ(parse.canResolvePublicChannel(), c.kind == pub);
  }
}

TEST(TelegramLinkResolver, TheConfiguredShortHostBuildsCanonicalLinks) {
  const TelegramLinkResolver::Hosts hosts{QStringLiteral("s.example"), QStringLiteral("long.example")};
  const struct {
    const char* text;
    TelegramLinkKind kind;
    bool telegram;
    const char* canonical;
  } cases[] = {
      {"tg://join?invite=abc", TelegramLinkKind::inviteLink, true, "https://s.example/+abc"},
      {"https://WWW.long.example/joinchat/x1", TelegramLinkKind::inviteLink, true, "https://s.example/+x1"},
      {"https://www.s.example/news/5", TelegramLinkKind::publicChannelOrUsername, true, "https://s.example/news"},
      {"https://t.me/news", TelegramLinkKind::unsupportedButCopyable, false, "https://t.me/news"},
      {"tg://resolve", TelegramLinkKind::unsupportedButCopyable, true, "tg://resolve"},
      {"@abc", TelegramLinkKind::unsupportedButCopyable, false, "@abc"},
  };
  for (const auto& c : cases) {
    const auto parse = TelegramLinkResolver::parse(QString::fromUtf8(c.text), hosts);
    EXPECT_EQ(parse.kind, c.kind) << c.text;
    EXPECT_EQ(parse.isTelegramLink, c.telegram) << c.text;
    EXPECT_EQ(parse.canonicalUrl, QString::fromUtf8(c.canonical)) << c.text;
  }
}

}  // namespace
