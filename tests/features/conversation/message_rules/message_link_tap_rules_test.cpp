/*
 * Checks what a tap on a link or contact id in a message leads to. The decision is returned as
 * data, with a kind plus a slot id, toast, URL or parsed Telegram link, so the tests need no
 * window or browser. Contact links add a contact, Telegram links open a sheet of choices, web
 * links go outside and other schemes are dropped. The last test checks the entries of that sheet.
 */
#include "features/conversation/message_rules/message_link_tap_rules.h"

#include "services/contacts/contact_qr_data.h"

#include <gtest/gtest.h>

namespace message_link_tap_rules_test {

using namespace tamrix;

namespace {

using K = LinkTapDecision::Kind;

// Builds the link form of a full contact card through toQRString, so the test follows the real
// format. The fixed time keeps the text the same on each run.
QString contactCard() {
  ContactQRData card;
  card.userId = QStringLiteral("QW12ER");
  card.publicKey = QStringLiteral("-----BEGIN PUBLIC KEY-----abc");
  card.deviceId = QStringLiteral("dev-1");
  card.displayName = QStringLiteral("Мария");
  card.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
  return card.toQRString();
}

TEST(MessageLinkTapRules, LinkTaps) {
  // One column serves both the slot id and the toast, because a decision here fills at most one of
  // them.
  const struct {
    QString url;
    K kind;
    QString slotIdOrToast;
    QString openedUrl;
  } cases[] = {
      {"tamrix://contact/ab12cd", K::addContact, "AB12CD", {}},
      {contactCard(), K::addContact, "QW12ER", {}},  // the card's keys are not taken from a message
      {"TAMRIX://contact?data=%%%", K::errorToast, "Не удалось распознать ссылку контакта", {}},
      {"https://t.me/durov_channel", K::telegramSheet, {}, {}},
      {"tg://resolve?domain=x", K::telegramSheet, {}, {}},  // not a valid name, still a Telegram link
      {"https://example.com/contact/AB12CD", K::openExternal, {}, "https://example.com/contact/AB12CD"},
      {"www.example.com/a", K::openExternal, {}, "https://www.example.com/a"},
      {"tamrix://device-link?code=123", K::nothing, {}, {}},  // never taken from a tapped message
      {"file:///etc/passwd", K::nothing, {}, {}},
      {"smb://host/share", K::nothing, {}, {}},
      {"myapp://do/it", K::nothing, {}, {}},
      {"javascript:alert(1)", K::nothing, {}, {}},
  };
  for (const auto& c : cases) {
    const auto d = MessageLinkTapRules::linkTap(c.url);
    EXPECT_EQ(d.kind, c.kind) << c.url.toStdString();
    // Joining the two strings also proves that the other one is empty: a stray toast beside a slot
    // id would break the match.
    EXPECT_EQ(d.slotId + d.toast, c.slotIdOrToast) << c.url.toStdString();
    // The parsed Telegram link must be present for the sheet and must not claim a Telegram link
    // for the other kinds.
    EXPECT_EQ(d.telegram && d.telegram->isTelegramLink, c.kind == K::telegramSheet) << c.url.toStdString();
    // For the kinds that do not open a page the expected address is empty, so a dropped link such
    // as file: must not carry its URL along.
    EXPECT_EQ(d.url.toString(), c.openedUrl) << c.url.toStdString();
  }
}

TEST(MessageLinkTapRules, DroppedSchemesLeaveADebugLine) {
  // The line for a dropped scheme names the scheme without the path, while text that is no URL is
  // quoted whole. The program's own scheme leaves no line.
  EXPECT_EQ(MessageLinkTapRules::external("file:///etc/passwd").debugLine, QStringLiteral("LINK_DROPPED scheme=file"));
  EXPECT_EQ(MessageLinkTapRules::external("not a url at all").debugLine,
            QStringLiteral("⚠️ URL parse failed: not a url at all"));
  EXPECT_TRUE(MessageLinkTapRules::external("tamrix://settings").debugLine.isEmpty());
}

TEST(MessageLinkTapRules, SlotIdTaps) {
  const auto ok = MessageLinkTapRules::slotIdTap("AB12CD");
  EXPECT_EQ(ok.kind, K::addContact);
  EXPECT_EQ(ok.slotId, QStringLiteral("AB12CD"));
  // An empty id cannot name a contact, so the tap reports an error instead of adding one.
  const auto bad = MessageLinkTapRules::slotIdTap("");
  EXPECT_EQ(bad.kind, K::errorToast);
  EXPECT_EQ(bad.toast, QStringLiteral("Не удалось распознать ID контакта"));
}

TEST(MessageLinkTapRules, TelegramSheetEntries) {
  using A = TelegramSheetEntry::Action;
  const auto channel = MessageLinkTapRules::telegramSheet(TelegramLinkResolver::parse("https://t.me/s/chan_x/5"));
  ASSERT_EQ(channel.size(), 3);
  EXPECT_EQ(channel[0].action, A::open);
  EXPECT_EQ(channel[0].subtitle, QStringLiteral("https://t.me/chan_x"));
  EXPECT_EQ(channel[1].argument, QStringLiteral("https://t.me/chan_x"));
  EXPECT_EQ(channel[2].subtitle, QStringLiteral("Открыть импорт канала прямо в Tamrix"));
  // The import entry takes the channel's name with "@" rather than its address.
  EXPECT_EQ(channel[2].argument, QStringLiteral("@chan_x"));

  // The tg: invite is rewritten to its https form for opening. An invite carries no channel name,
  // so the import entry receives that link and its subtitle changes to match.
  const auto invite = MessageLinkTapRules::telegramSheet(TelegramLinkResolver::parse("tg://join?invite=abc"));
  EXPECT_EQ(invite[0].argument, QStringLiteral("https://t.me/+abc"));
  EXPECT_EQ(invite[2].subtitle, QStringLiteral("Открыть Telegram flow c уже заполненной ссылкой"));
  EXPECT_EQ(invite[2].argument, QStringLiteral("https://t.me/+abc"));  // no query: the canonical link
}

}  // namespace

}  // namespace message_link_tap_rules_test
