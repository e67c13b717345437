/*
 * Pins the JSON form of a contact and the rules for reading it. Writing gives a fixed key order
 * with nulls for absent values, and reading accepts older or looser spellings of some keys.
 * Missing optional fields get defaults, whereas a missing id or an unreadable date raises
 * ContactFormatError. Equality looks at the id alone, so the round trip has to compare JSON
 * instead of contacts.
 */
#include "models/contact.h"

#include <gtest/gtest.h>

namespace contact_test {

using tamrix::Contact;
using tamrix::ContactFormatError;
using tamrix::EncryptionType;
using tamrix::Json;

namespace {

const QDateTime kNow(QDate(2025, 3, 4), QTime(10, 15, 30, 123));

TEST(ContactJson, WritesEveryKeyInOrderAndReadsItBack) {
  Contact c;
  c.id = "AB12CD";
  c.userId = 42;
  c.displayName = "Анна";
  c.serverPublicKey = "RSA-PUBLIC:v1:ab:10001";
  c.encryptionType = EncryptionType::localE2E;
  c.addedAt = kNow;
  // A UTC time, unlike the local addedAt above: it is written with a trailing Z, and the local one
  // without any zone mark.
  c.keyExchangedAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
  c.isVerified = true;
  const Json json = c.toJson();
  EXPECT_EQ(json.dump(), R"({"id":"AB12CD","linked_user_id":42,"display_name":"Анна","local_public_key":null,)"
                         R"("server_public_key":"RSA-PUBLIC:v1:ab:10001","encryption_type":"localE2E",)"
                         R"("added_at":"2025-03-04T10:15:30.123","key_exchanged_at":"2025-01-02T03:04:05.006Z",)"
                         R"("is_verified":true,"avatar_url":null,"is_online":false,"last_seen":null})");
  const Contact back = Contact::fromJson(json);
  // Comparing the contacts themselves would pass on a matching id even if other fields were lost.
  EXPECT_EQ(back.toJson(), json);
  EXPECT_EQ(back.toString(), "Contact(id: AB12CD, name: Анна, encryption: localE2E, verified: true)");
}

TEST(ContactJson, LenientFieldsAndDefaults) {
  struct Case {
    const char* json;
    std::optional<int64_t> userId;
    EncryptionType type;
  };
  // A user id may be text if it is a number, so "17" gives 17 and "x1" gives none. A null
  // linked_user_id lets user_id answer with 9. The encryption name is case-sensitive: LOCALE2E
  // falls back to server.
  const Case cases[] = {
      {R"({"id":"A","user_id":"17"})", 17, EncryptionType::server},
      {R"({"id":"A","linkedUserId":5,"encryption_type":"LOCALE2E"})", 5, EncryptionType::server},
      {R"({"id":"A","userId":"x1"})", std::nullopt, EncryptionType::server},
      {R"({"id":"A","linked_user_id":null,"user_id":9,"encryption_type":"localE2E"})", 9, EncryptionType::localE2E},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.json);
    const Contact c = Contact::fromJson(Json::parse(k.json), kNow);
    EXPECT_EQ(c.userId, k.userId);
    EXPECT_EQ(c.encryptionType, k.type);
    // None of the inputs has added_at, so the time passed as the second argument fills it.
    EXPECT_EQ(c.addedAt, kNow);
    EXPECT_FALSE(c.isVerified);
    EXPECT_FALSE(c.isOnline);
  }
}

TEST(ContactJson, UnreadableObjectsFail) {
  // A numeric id, month 13 and a bare string fail as well: these are errors, not cases for a
  // default.
  for (const char* text : {R"({"display_name":"x"})", R"({"id":12})", R"({"id":"A","added_at":"yesterday"})",
                           R"({"id":"A","last_seen":"2025-13-40T00:00:00"})", R"("A")"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Contact::fromJson(Json::parse(text)), ContactFormatError);
  }
}

TEST(ContactJson, EqualityIsById) {
  Contact a, b, c;
  a.id = b.id = "AB12CD";
  a.displayName = "one";
  b.displayName = "two";
  b.isOnline = true;
  // Differs from the id of a in letter case alone, which is enough to make it another contact.
  c.id = "ab12cd";
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
}

}  // namespace

}  // namespace contact_test
