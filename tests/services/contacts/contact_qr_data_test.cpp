#include "services/contacts/contact_qr_data.h"

#include <gtest/gtest.h>

namespace contact_qr_data_test {

using tamrix::ContactQRData;
using tamrix::ContactQrFormatException;
using tamrix::parseContactQrText;

namespace {

// A local time with milliseconds; the card writes it as 2025-03-04T10:15:30.123, without a zone.
const QDateTime kMade(QDate(2025, 3, 4), QTime(10, 15, 30, 123));

ContactQRData card(const QString& slot) {
  ContactQRData c;
  c.userId = slot;
  c.timestamp = kMade;
  return c;
}

TEST(ContactQrCard, WritesTheExactCardText) {
  // The whole text is compared, so a change in the order or spelling of the members shows here.
  EXPECT_EQ(card("ABC123").toQRString(),
            "tamrix://contact?data=eyJ1c2VyX2lkIjoiQUJDMTIzIiwicHVibGljX2tleSI6IiIsImRpc3BsYXlfbmFtZSI6bnVsbCwidGltZXN0"
            "YW1wIjoiMjAyNS0wMy0wNFQxMDoxNTozMC4xMjMifQ==");
  ContactQRData full = card("ABC123");
  full.publicKey = "RSA-PUBLIC:v1:ab:10001";
  full.identityPublicKey = "aWQ=";
  full.deviceId = "macos_pc_12345678";
  full.displayName = "Вера";
  EXPECT_EQ(full.toJson().dump(),
            R"({"user_id":"ABC123","public_key":"RSA-PUBLIC:v1:ab:10001","identity_public_key":"aWQ=",)"
            R"("device_id":"macos_pc_12345678","display_name":"Вера","timestamp":"2025-03-04T10:15:30.123"})");
  // Compared through JSON, which covers each member written above, the time with its milliseconds
  // included.
  const ContactQRData back = ContactQRData::fromQRString(full.toQRString());
  EXPECT_EQ(back.toJson(), full.toJson());
}

TEST(ContactQrCard, ReadsTheBareJsonAndRejectsBrokenCards) {
  // The text names no time, so the card takes the one passed as second argument. The null
  // signature and the unknown member do not prevent the reading.
  const ContactQRData raw =
      ContactQRData::fromQRString(R"({"user_id":"ABC123","public_key":"k","signature":null,"extra":1})", kMade);
  EXPECT_EQ(raw.userId, "ABC123");
  EXPECT_EQ(raw.timestamp, kMade);
  // Each text breaks one thing: the encoding, a missing public key, a key that is no text, a
  // signature that is an object, an unreadable time, and a list in place of an object.
  for (const char* text : {"tamrix://contact?data=%%%", R"({"user_id":"A"})", R"({"user_id":"A","public_key":5})",
                           R"({"user_id":"A","public_key":"","signature":{}})",
                           R"({"user_id":"A","public_key":"","timestamp":"soon"})", "[1]"}) {
    SCOPED_TRACE(text);
    try {
      ContactQRData::fromQRString(text);
      ADD_FAILURE() << "read as a card";
    } catch (const ContactQrFormatException& e) {
      EXPECT_TRUE(e.message().startsWith("Неверный формат QR-кода: "));
    }
  }
}

TEST(ContactQrText, EveryFormGivesItsSlot) {
  // The mixed case matters: a bare code is turned to upper case, but the slot inside a card comes
  // out as written, "abC123".
  ContactQRData withKey = card("abC123");
  withKey.publicKey = "RSA-PUBLIC:v1:ab:10001";
  const ContactQRData blankOwner = card(" ");
  struct Case {
    QString text;
    std::optional<QString> slot;
    bool hasKey;
  };
  const Case cases[] = {
      {" ab12cd ", "AB12CD", false},
      {"tamrix://contact/xy9", "XY9", false},
      {withKey.toQRString(), "abC123", true},
      {"напиши мне: qw34er!", "QW34ER", false},
      {"tamrix://contact?data=broken", std::nullopt, false},
      {"TAMRIX://contact/?data=x", std::nullopt, false},
      {"ab-12", std::nullopt, false},
      // A link or a card that names no account gives none, not an empty slot.
      {"tamrix://contact/", std::nullopt, false},
      {"tamrix://contact/  ", std::nullopt, false},
      {blankOwner.toQRString(), std::nullopt, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text.toStdString());
    const auto parsed = parseContactQrText(k.text);
    // Stops the test on a mismatch, so past the next line both the parsed result and the expected
    // slot hold a value.
    ASSERT_EQ(parsed.has_value(), k.slot.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->slotId, *k.slot);
    EXPECT_EQ(parsed->publicKey.has_value(), k.hasKey);
  }
}

}  // namespace

}  // namespace contact_qr_data_test
