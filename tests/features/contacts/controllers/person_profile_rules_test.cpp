/*
 * Checks the pure rules that turn a person's map, stored key, saved contact and chats into what
 * the profile views show. The functions under test get all their input as arguments, the present
 * moment included, so fixed data gives fixed texts. Some rules feed others: chatMemberships()
 * gives the ordered list that directChat() and recentChats() choose from, and resolvedQrKey()
 * gives the key that the source, trust and QR rules judge. The contact line, the sheet and the
 * details screen read the same map by different rules, so the tables hold one expected value for
 * each.
 */
#include "features/contacts/controllers/person_profile_rules.h"

#include "services/contacts/qr_key_confirmation_port.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace person_profile_rules_test {

using tamrix::AvatarItem;
using tamrix::Contact;
using tamrix::ContactPublicKey;
using tamrix::EncryptionType;
using tamrix::Json;
using tamrix::OutgoingEncryptionDecision;
using tamrix::OutgoingEncryptionMode;
using tamrix::PersonChatEntry;
using tamrix::PersonProfileRules;
using tamrix::ProfileLabel;
using tamrix::ProfileTone;

namespace {

// Saturday noon, local time: three days back is a Wednesday.
const QDateTime kNow(QDate(2025, 1, 18), QTime(12, 0));

// Whole seconds since 1970, the plainest form in which a map gives a last visit. The local time is
// converted here, so the expected texts hold in any time zone.
Json seconds(const QDateTime& local) { return Json(local.toSecsSinceEpoch()); }

TEST(PersonPresence, EachFormReadsTheClockItsOwnWay) {
  struct Case {
    const char* label;
    Json person;
    const char* contactLine;
    const char* sheetChip;
    const char* detailsChip;
  };
  const QDateTime wednesday(QDate(2025, 1, 15), QTime(10, 30));
  // One last visit gives three texts. Only the contact line names the weekday, and only for recent
  // days: three days back is "в среду", eight days back is a date. A time in the future counts as
  // just now on the first two forms, while the details screen prints whatever moment it was given.
  const std::vector<Case> cases = {
      {"online", Json{{"is_online", true}}, "в сети", "В сети", "Онлайн"},
      // The details screen reads `is_online` alone.
      {"camel-case online", Json{{"isOnline", true}}, "в сети", "В сети", "—"},
      {"online as text", Json{{"is_online", "true"}}, "был(а) в сети недавно", "Был(а) недавно", "—"},
      {"never seen", Json::object(), "был(а) в сети недавно", "Был(а) недавно", "—"},
      {"30 s ago", Json{{"last_seen_at", seconds(kNow.addSecs(-30))}}, "был(а) в сети только что", "Был(а) только что",
       "2025-01-18 11:59"},
      {"in the future", Json{{"lastSeen", seconds(kNow.addSecs(3600))}}, "был(а) в сети только что",
       "Был(а) только что", "2025-01-18 13:00"},
      {"this morning", Json{{"lastSeenAt", seconds(QDateTime(kNow.date(), QTime(9, 5)))}},
       "был(а) в сети сегодня в 09:05", "Сегодня в 09:05", "2025-01-18 09:05"},
      {"late yesterday", Json{{"last_seen", seconds(QDateTime(QDate(2025, 1, 17), QTime(23, 59)))}},
       "был(а) в сети вчера в 23:59", "Вчера в 23:59", "2025-01-17 23:59"},
      {"three days back", Json{{"last_seen_at", seconds(wednesday)}}, "был(а) в сети в среду в 10:30",
       "15.01.2025, 10:30", "2025-01-15 10:30"},
      {"eight days back", Json{{"last_seen_at", seconds(wednesday.addDays(-5))}}, "был(а) в сети 10.01.2025 в 10:30",
       "10.01.2025, 10:30", "2025-01-10 10:30"},
      {"milliseconds", Json{{"last_seen_at", wednesday.toMSecsSinceEpoch()}}, "был(а) в сети в среду в 10:30",
       "15.01.2025, 10:30", "2025-01-15 10:30"},
      {"ISO text", Json{{"last_seen_at", wednesday.toUTC().toString(Qt::ISODateWithMs).toStdString()}},
       "был(а) в сети в среду в 10:30", "15.01.2025, 10:30", "2025-01-15 10:30"},
      // The first present key wins even when a later one would read.
      {"unreadable first key", Json{{"last_seen_at", "вчера"}, {"lastSeen", seconds(wednesday)}},
       "был(а) в сети недавно", "Был(а) недавно", "—"},
  };
  // detailsPresence() takes no `now`: it prints an absolute time and has nothing to compare with
  // the present.
  for (const Case& c : cases) {
    EXPECT_EQ(PersonProfileRules::contactPresence(c.person, kNow), QString::fromUtf8(c.contactLine)) << c.label;
    EXPECT_EQ(PersonProfileRules::sheetPresence(c.person, kNow), QString::fromUtf8(c.sheetChip)) << c.label;
    EXPECT_EQ(PersonProfileRules::detailsPresence(c.person), QString::fromUtf8(c.detailsChip)) << c.label;
  }
}

TEST(PersonPresence, IntegersUpToOneThousandBillionAreSeconds) {
  // The unit is guessed from the size. The limit itself still counts as seconds and becomes 10^15
  // ms; one more is taken as milliseconds and stays as it is.
  const Json atLimit(int64_t(1000000000000));
  const Json aboveLimit(int64_t(1000000000001));
  EXPECT_EQ(PersonProfileRules::readDate(&atLimit)->toMSecsSinceEpoch(), int64_t(1000000000000) * 1000);
  EXPECT_EQ(PersonProfileRules::readDate(&aboveLimit)->toMSecsSinceEpoch(), int64_t(1000000000001));
  // A missing result, not some default date, is the answer for what cannot be read. 1.5e9 would be
  // a sensible number of seconds, but a fractional type is not accepted.
  for (const Json& none : {Json(true), Json("  "), Json("not a date"), Json::array(), Json(1.5e9)})
    EXPECT_FALSE(PersonProfileRules::readDate(&none)) << none.dump();
}

// A chat member with both ways of being recognised, the user id and the slot id.
Json member(int64_t userId, const char* slot) { return Json{{"user_id", userId}, {"slot_id", slot}}; }

TEST(PersonChats, TheMostRecentlyActiveDirectChatIsTheDirectChat) {
  const Json person{{"slot_id", "bob001"}, {"user_id", 42}, {"display_name", "Боб"}};
  // The entries are not given in order of activity, so the result must come from sorting. Each
  // takes its time from another key: chat 5 from its last message, 7 from `updated_at`, 9 from
  // `last_message_at`, 11 from `created_at`. In chats 11 and 15 the slot id does not match and the
  // user id alone decides.
  const Json chats = Json::array({
      Json{{"id", 5},
           {"type", "direct"},
           {"members", Json::array({member(1, "ME0001"), member(42, "BOB001")})},
           {"last_message", {{"text", "старый"}, {"created_at", "2025-01-10T10:00:00Z"}}}},
      Json{{"id", 7},
           {"type", "direct"},
           {"members", Json::array({member(1, "ME0001"), member(42, "BOB001")})},
           {"preview_text", "новый"},
           {"updated_at", "2025-01-16T10:00:00Z"}},
      // Found by the slot id alone, in another spelling.
      Json{{"id", "9"},
           {"type", "group"},
           {"title", "  Команда "},
           {"members", Json::array({Json{{"slotId", "Bob001"}}})},
           {"last_message_at", "2025-01-17T10:00:00Z"}},
      Json{{"id", 11},
           {"type", "group"},
           {"members", Json::array({member(42, "X")})},
           {"created_at", "2025-01-01T00:00:00Z"}},
      // Not counted: an id of 0, no members, members without the person, a member that is no map.
      Json{{"id", 0}, {"type", "direct"}, {"members", Json::array({member(42, "BOB001")})}},
      Json{{"id", 12}, {"type", "direct"}, {"members", Json::array()}},
      Json{{"id", 13}, {"type", "direct"}, {"members", Json::array({member(2, "EVE001")})}},
      Json{{"id", 14}, {"type", "direct"}, {"members", Json::array({"BOB001"})}},
      // No activity at all: stands at the moment of reading, and with no type it is direct.
      Json{{"id", 15}, {"members", Json::array({member(42, "")})}},
  });
  const auto entries = PersonProfileRules::chatMemberships(chats, person, kNow);
  std::vector<int64_t> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  // Newest first: 15 stands at now (18 January), then 9 (the 17th), 7 (the 16th), 5 (the 10th) and
  // 11 (the 1st). The text id "9" was read as a number.
  EXPECT_EQ(ids, (std::vector<int64_t>{15, 9, 7, 5, 11}));

  // Chooses by activity among direct chats, so chat 15 wins although it has neither a type nor a
  // message.
  const auto direct = PersonProfileRules::directChat(entries);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->id, 15);
  // The chat has no title of its own, so a direct chat takes the person's name.
  EXPECT_EQ(direct->title, "Боб");
  EXPECT_EQ(direct->preview, "Нет сообщений");
  EXPECT_EQ(direct->lastActivityAt, kNow);
  EXPECT_EQ(entries[1].title, "Команда");
  EXPECT_EQ(entries[2].preview, "новый");
  EXPECT_EQ(entries[3].preview, "старый");
  // A group without a title is named by its id, since no single person could stand for it.
  EXPECT_EQ(entries[4].title, "Чат #11");

  std::vector<int64_t> recent;
  // The direct chat has its own place, so it is left out here, and the list ends after three: chat
  // 11 is dropped.
  for (const auto& entry : PersonProfileRules::recentChats(entries, direct)) recent.push_back(entry.id);
  EXPECT_EQ(recent, (std::vector<int64_t>{9, 7, 5}));
  // Without the direct chat among them, the newest direct chat of the rest is chosen.
  EXPECT_EQ(PersonProfileRules::directChat({entries[1], entries[2], entries[3]})->id, 7);
}

// Defaults describe the weakest key, present but neither verified nor mutual, so each case states
// only what lifts it.
ContactPublicKey key(const char* source, bool verified = false, bool mutual = false,
                     const char* text = "RSA-PUBLIC:v1:ab:10001") {
  ContactPublicKey k;
  k.userId = 42;
  k.publicKey = QString::fromLatin1(text);
  k.source = QString::fromLatin1(source);
  k.isVerified = verified;
  k.isMutualQrVerified = mutual;
  return k;
}

// The local key is padded with spaces on purpose: the rules must trim it before use. `verified`
// decides whether the local key may stand in for a missing stored one.
Contact verifiedLocalContact(bool verified = true) {
  Contact c;
  c.id = "BOB001";
  c.userId = 42;
  c.displayName = "Боб";
  c.localPublicKey = "  RSA-PUBLIC:v1:local:10001 ";
  c.isVerified = verified;
  c.addedAt = QDateTime(QDate(2024, 5, 1), QTime(8, 0));
  return c;
}

TEST(PersonKeys, TheKeyBehindTheQrCardAndWhatItReads) {
  struct Case {
    const char* label;
    std::optional<ContactPublicKey> stored;
    std::optional<Contact> contact;
    QString slot;
    const char* source;  // key-source label
    ProfileLabel trust;
    bool qrAllowed;
  };
  // A stored key wins over the contact; a blank one counts as missing. The contact's local key is
  // used only if the contact is verified. The QR card needs a slot id and a resolved key, not
  // trust: the unverified "backup" key still allows it, while a verified key without a slot id
  // does not.
  const std::vector<Case> cases = {
      {"nothing known",
       std::nullopt,
       std::nullopt,
       "BOB001",
       "Не подтверждено",
       {"Не подтвержден", ProfileTone::secondaryText},
       false},
      {"verified local contact without a stored key",
       std::nullopt,
       verifiedLocalContact(),
       "BOB001",
       "Сохранён локально",
       {"Верифицирован", ProfileTone::positiveLight},
       true},
      {"stored key with a blank text",
       key("server", false, false, "  "),
       verifiedLocalContact(),
       "BOB001",
       "Сохранён локально",
       {"Верифицирован", ProfileTone::positiveLight},
       true},
      {"unverified local contact",
       std::nullopt,
       verifiedLocalContact(false),
       "BOB001",
       "Не подтверждено",
       {"Не подтвержден", ProfileTone::secondaryText},
       false},
      {"server key",
       key("server"),
       verifiedLocalContact(),
       "BOB001",
       "Получен с сервера",
       {"Ключ получен", ProfileTone::primary},
       true},
      {"mutual scan",
       key("qr_mutual", false, true),
       std::nullopt,
       "BOB001",
       "Подтвержден через QR",
       {"Верифицирован", ProfileTone::positiveLight},
       true},
      {"unverified key of another source",
       key("backup"),
       std::nullopt,
       "BOB001",
       "Сохранён локально",
       {"Не подтвержден", ProfileTone::secondaryText},
       true},
      {"no slot id",
       key("qr", true),
       std::nullopt,
       "",
       "Подтвержден через QR",
       {"Верифицирован", ProfileTone::positiveLight},
       false},
  };
  for (const Case& c : cases) {
    // Resolved once and given to all three rules, so source, trust and QR permission speak of the
    // same key.
    const auto resolved = PersonProfileRules::resolvedQrKey(c.stored, c.contact, 77);
    EXPECT_EQ(PersonProfileRules::keySourceLabel(resolved), QString::fromUtf8(c.source)) << c.label;
    EXPECT_EQ(PersonProfileRules::trustLabel(resolved), c.trust) << c.label;
    EXPECT_EQ(PersonProfileRules::authorizedQrAllowed(c.slot, resolved), c.qrAllowed) << c.label;
  }

  // The record made from the contact: the given user id, the trimmed local key, its added time.
  const auto local = PersonProfileRules::resolvedQrKey(std::nullopt, verifiedLocalContact(), std::nullopt);
  ASSERT_TRUE(local);
  // No user id was passed in, so 42 comes from the contact itself.
  EXPECT_EQ(local->userId, 42);
  EXPECT_EQ(local->publicKey, "RSA-PUBLIC:v1:local:10001");
  EXPECT_EQ(local->source, "local_contact");
  // The helper builds the same fixed date on every call, so comparing with a second contact is
  // sound.
  EXPECT_EQ(local->updatedAt, verifiedLocalContact().addedAt);
  // A verified local contact is trusted, but that does not turn into a mutual scan.
  EXPECT_FALSE(local->isMutualQrVerified);
}

TEST(PersonKeys, TheFingerprintIsTheOneTheScanConfirmationShows) {
  const auto stored = key("server");
  const QString shown = PersonProfileRules::fingerprint(stored);
  // Both views must come from the same grouping of the same hash, or two people comparing them
  // would see different text for one key.
  EXPECT_EQ(shown, tamrix::QrKeyConfirmation::groupedSha256(stored.publicKey));
  // Guards against showing the start of the key text itself, which would look alike for different
  // keys.
  EXPECT_FALSE(shown.startsWith("RSA-PUBL"));
  EXPECT_EQ(PersonProfileRules::fingerprint(std::nullopt), "—");
}

TEST(PersonChips, AddedSourceAndRole) {
  Contact local = verifiedLocalContact();
  // Only this contact has local encryption; the plain one from the helper is used in the "server
  // key" case and does not read as QR.
  local.encryptionType = EncryptionType::localE2E;
  struct Case {
    const char* label;
    Json person;
    std::optional<ContactPublicKey> stored;
    std::optional<Contact> contact;
    const char* expected;
  };
  // The order of choice: a given text that is not blank, trimmed; then a key from a scan; then a
  // contact with local encryption; then the text for unknown. In the first case the given "invite"
  // wins although the key was scanned.
  const std::vector<Case> cases = {
      {"given", Json{{"added_source", "  invite "}}, key("qr"), std::nullopt, "invite"},
      {"scanned key", Json{{"added_source", " "}}, key("qr"), std::nullopt, "QR"},
      {"local-encryption contact", Json::object(), key("server"), local, "QR"},
      {"server key", Json::object(), key("server"), verifiedLocalContact(), "sync/id (не определено)"},
      {"nothing", Json::object(), std::nullopt, std::nullopt, "sync/id (не определено)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PersonProfileRules::addedSource(c.person, c.stored, c.contact), QString::fromUtf8(c.expected)) << c.label;

  EXPECT_EQ(PersonProfileRules::roleLabel(Json{{"role", "admin"}}), "Администратор");
  // A role without a translation is shown as it came; only a missing role gives nothing.
  EXPECT_EQ(PersonProfileRules::roleLabel(Json{{"role", "member"}}), "member");
  EXPECT_FALSE(PersonProfileRules::roleLabel(Json::object()));
}

TEST(PersonIdentity, UserIdsAndNamesReadLeniently) {
  struct Case {
    const char* label;
    Json person;
    std::optional<int64_t> sheet;
    std::optional<int64_t> details;
  };
  // The plain `id` serves the sheet alone; for the details screen it is no user id. Text is read
  // as a number, and 7.9 is cut to 7.
  const std::vector<Case> cases = {
      {"id only", Json{{"id", 9}}, 9, std::nullopt},
      {"user id as text", Json{{"user_id", "42"}, {"id", 9}}, 42, 42},
      {"linked user id", Json{{"linked_user_id", 7.9}, {"id", 9}}, 7, 7},
      // The sheet takes the first present key as it is; the details screen falls through.
      {"unreadable user id", Json{{"user_id", "abc"}, {"linked_user_id", 7}}, std::nullopt, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PersonProfileRules::sheetUserId(c.person), c.sheet) << c.label;
    EXPECT_EQ(PersonProfileRules::linkedUserId(c.person), c.details) << c.label;
  }
  // The blank display_name is passed over and the next name is trimmed; the slot id comes last, as
  // the second check shows.
  EXPECT_EQ(PersonProfileRules::displayName(Json{{"display_name", " "}, {"name", " Боб "}, {"slot_id", "B"}}), "Боб");
  EXPECT_EQ(PersonProfileRules::displayName(Json{{"slot_id", " BOB001 "}}), "BOB001");
}

TEST(PersonSharing, RowsNeedASlotIdAndFailuresReadAsTheServerOrTheSend) {
  // A name alone cannot be shared, because the receiver finds the person by the slot id in the
  // shared text.
  EXPECT_FALSE(PersonProfileRules::canShare(PersonProfileRules::slotId(Json{{"display_name", "Боб"}})));
  EXPECT_TRUE(PersonProfileRules::canShare(PersonProfileRules::slotId(Json{{"slot_id", "BOB001"}})));
  EXPECT_EQ(PersonProfileRules::shareText("Боб", "BOB001"), "Контакт Tamrix: Боб\nID: BOB001");

  // The "&" in the name is the trap: unless it is percent-encoded it ends the body parameter, and
  // the text would stop after "Боб ".
  const QUrl mail(PersonProfileRules::shareMailto("Боб & Ко", "BOB001"));
  EXPECT_EQ(mail.scheme(), "mailto");
  const QUrlQuery query(mail);
  // Decoded fully, so that the check is on what the mail program will show and not on one way of
  // encoding it.
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Контакт Tamrix");
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "Контакт Tamrix: Боб & Ко\nID: BOB001");

  const QString unreachable = "Сервер недоступен. Попробуйте отправить контакт ещё раз.";
  // The match ignores case, in Cyrillic as well: "TIMEOUT" and "Недоступен" are both recognised. A
  // refusal such as 403 is a different matter and gets the general text below.
  for (const char* failure : {"ApiException [503]: busy", "Request TIMEOUT", "Сервер Недоступен", "transport fallback"})
    EXPECT_EQ(PersonProfileRules::shareErrorText(QString::fromUtf8(failure)), unreachable) << failure;
  EXPECT_EQ(PersonProfileRules::shareErrorText("[403] forbidden"), "Не удалось отправить контакт");
}

TEST(PersonAvatars, TheGalleryReplyGivesItsUsableEntriesMainFirst) {
  const QString base = "https://api.example/";
  // Usable means a map with an address that is not empty, so 3, 4 and the bare text drop out.
  // Entry 2 has `is_main` as text, which does not make it the main picture.
  const Json reply{{"avatars", Json::array({
                                   Json{{"id", 1}, {"avatar_url", "/a/1.png"}, {"display_order", 1}},
                                   Json{{"id", "2"}, {"avatar_url", "/a/2.png"}, {"is_main", "true"}},
                                   Json{{"id", 3}, {"avatar_url", ""}, {"is_main", true}},
                                   Json{{"id", 4}},
                                   "not a map",
                                   Json{{"id", 5}, {"avatar_url", "https://cdn.example/5.png"}, {"is_main", true}},
                                   Json{{"id", 6}, {"avatar_url", "/a/6.png"}, {"created_at", "2024-01-01T00:00:00Z"}},
                                   Json{{"id", 7}, {"avatar_url", "/a/7.png"}, {"created_at", "2023-01-01T00:00:00Z"}},
                               })}};
  const auto items = PersonProfileRules::avatarsFromReply(reply, base);
  // An optional, because a reply without usable entries has to be told apart from a gallery that
  // can be shown.
  ASSERT_TRUE(items);
  std::vector<int64_t> ids;
  // An entry without an id would appear as -1 in the comparison instead of stopping the test.
  for (const AvatarItem& item : *items) ids.push_back(item.id.value_or(-1));
  // Main first; then display order with none as 0 (before 1); then creation time, none as 1970.
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 2, 7, 6, 1}));
  // A full address is left as it is; only a path gets the base in front.
  EXPECT_EQ(items->front().url, "https://cdn.example/5.png");
  // The base ends with a slash and the path begins with one, yet only one remains between them.
  EXPECT_EQ((*items)[1].url, "https://api.example/a/2.png");
  EXPECT_FALSE((*items)[1].isMain);

  // No list, a list of the wrong type and a list whose single entry has no address all give the
  // same nullopt, not an empty gallery.
  for (const Json& unusable :
       {Json::object(), Json{{"avatars", "none"}}, Json{{"avatars", Json::array({Json{{"avatar_url", ""}}})}}})
    EXPECT_FALSE(PersonProfileRules::avatarsFromReply(unusable, base)) << unusable.dump();

  // Candidates are tried in order and the missing and the blank one are skipped, so the result is
  // a single picture, which counts as the main one.
  const auto fallback = PersonProfileRules::fallbackAvatars({std::nullopt, QString("  "), QString("/me.png")}, base);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback.front().url, "https://api.example/me.png");
  EXPECT_TRUE(fallback.front().isMain);
  EXPECT_TRUE(PersonProfileRules::fallbackAvatars({std::nullopt}, base).empty());
}

TEST(PersonSecurity, EachSendDecisionHasItsLabelToneAndSummary) {
  // An empty mode stands for having no decision at all, which is a case of its own beside the four
  // modes.
  struct Case {
    std::optional<OutgoingEncryptionMode> mode;
    ProfileLabel label;
    const char* summary;
  };
  // The two encrypted modes differ in tone as well as in text, so a key from the server does not
  // look like one confirmed by scanning.
  const std::vector<Case> cases = {
      {OutgoingEncryptionMode::e2eLocalVerified,
       {"Верифицирован", ProfileTone::positive},
       "Готов к E2E локально (mutual QR подтвержден)."},
      {OutgoingEncryptionMode::e2eServer,
       {"Ключ получен", ProfileTone::serverKey},
       "Доступно E2E через серверные ключи."},
      {OutgoingEncryptionMode::plaintextFallback,
       {"Требует проверки", ProfileTone::warning},
       "Части ключей не хватает, возможен plaintext fallback."},
      {OutgoingEncryptionMode::encryptionUnavailable,
       {"Недоступно", ProfileTone::danger},
       "Локальные ключи недоступны на устройстве."},
      {std::nullopt, {"Не определено", ProfileTone::muted}, "Сводка безопасности пока недоступна."},
  };
  for (const Case& c : cases) {
    // Stays empty for the last case; emplace() makes a decision whose other fields keep their
    // defaults, so only the mode can shape the result.
    std::optional<OutgoingEncryptionDecision> decision;
    if (c.mode) {
      decision.emplace();
      decision->mode = *c.mode;
    }
    EXPECT_EQ(PersonProfileRules::modeLabel(decision), c.label) << c.label.text.toStdString();
    EXPECT_EQ(PersonProfileRules::securitySummary(decision), QString::fromUtf8(c.summary));
  }
}

}  // namespace

}  // namespace person_profile_rules_test
