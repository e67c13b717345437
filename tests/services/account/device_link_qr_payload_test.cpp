/*
 * Checks the reading and writing of the text behind a device link QR code. The read tests feed one
 * parser with prefixed base64 data, sign-in links and raw JSON, and compare the whole payload or
 * the error message. The write test decodes the produced text by hand and then reads it back.
 * Server addresses get special attention, because private and unparsable ones are dropped while
 * the rest of the code stays valid.
 */
#include "services/account/device_link_qr_payload.h"

#include "core/errors/app_exception.h"

#include <gtest/gtest.h>

namespace device_link_qr_payload_test {

using tamrix::DeviceLinkQrPayload;
using tamrix::Json;

namespace {

// Encodes with the URL-safe alphabet and keeps the '=' padding, which the tests then remove,
// escape or leave as they need.
QString data(const Json& json) {
  return QString::fromLatin1(QByteArray::fromStdString(json.dump()).toBase64(QByteArray::Base64UrlEncoding));
}

// Returns an empty string when the text is accepted, so a case that should fail but doesn't shows
// up as an empty error.
QString failureOf(const QString& text) {
  try {
    DeviceLinkQrPayload::read(text);
  } catch (const tamrix::AppException& error) {
    return error.message();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
  return {};
}

// The content is long enough to matter: it dumps to 89 bytes, which encode to 120 characters with
// one '=' at the end. If a changed value makes the length a multiple of 3, the padding cases test
// nothing.
const Json kLink{
    {"v", 1}, {"pairing_id", "p-1"}, {"pairing_secret", "s-1"}, {"server_url", "https://chat.example.org"}};

TEST(DeviceLinkQrPayload, ReadsEveryFormOfALinkCode) {
  const QString prefix = QString::fromLatin1(DeviceLinkQrPayload::kPrefix);
  QString unpadded = data(kLink);
  while (unpadded.endsWith('=')) unpadded.chop(1);
  // Here 119 characters are left, and 119 mod 4 is 3. A remainder of 0 would mean that there was
  // no padding to lose.
  ASSERT_NE(unpadded.size() % 4, 0) << "the fixture must have lost padding";
  QString split = data(kLink);
  // Breaks the data in the middle, so trimming the ends of the text isn't enough to read it.
  split.insert(10, "\n  ");
  QString encoded = data(kLink);
  encoded.replace("=", "%3D");
  const DeviceLinkQrPayload full(1, "p-1", "s-1", QStringLiteral("https://chat.example.org"));
  const struct {
    const char* name;
    QString text;
    DeviceLinkQrPayload expected;
  } cases[] = {
      {"padded", prefix + data(kLink), full},
      {"padding lost", prefix + unpadded, full},
      {"split over lines", "  " + prefix + split + "\n", full},
      {"percent-encoded", prefix + encoded, full},
      {"sign-in link", "tamrix://qr-login?session=p-2&secret=s-2", {1, "p-2", "s-2", std::nullopt}},
      {"sign-in link with private server",
       "tamrix://qr-login?session_id=p-2&session_secret=s-2&server=http://192.168.1.5:8080",
       {1, "p-2", "s-2", std::nullopt}},
      {"raw JSON with text version",
       R"({"v":"2","pairing_id":"p-3","pairing_secret":"s-3"})",
       {2, "p-3", "s-3", std::nullopt}},
      {"raw JSON with unreadable version",
       R"({"v":"x","pairing_id":"p-3","pairing_secret":"s-3","server":"localhost"})",
       {1, "p-3", "s-3", std::nullopt}},
      {"172.20 is private",
       R"({"pairing_id":"p","pairing_secret":"s","server_base_url":"https://172.20.0.1"})",
       {1, "p", "s", std::nullopt}},
      {"all of 127/8 is this computer",
       R"({"pairing_id":"p","pairing_secret":"s","server_url":"https://127.0.0.2:8443"})",
       {1, "p", "s", std::nullopt}},
      {"loopback inside IPv6",
       R"({"pairing_id":"p","pairing_secret":"s","server_url":"https://[::ffff:127.0.0.1]"})",
       {1, "p", "s", std::nullopt}},
      {"link-local",
       R"({"pairing_id":"p","pairing_secret":"s","server_url":"http://169.254.10.1"})",
       {1, "p", "s", std::nullopt}},
      {"IPv6 unique local",
       R"({"pairing_id":"p","pairing_secret":"s","server_url":"https://[fd00::5]:8080"})",
       {1, "p", "s", std::nullopt}},
      {"a server that does not parse",
       R"({"pairing_id":"p","pairing_secret":"s","server_url":"https://127.0.0.2:84-43"})",
       {1, "p", "s", std::nullopt}},
      {"a name that starts like a private network is a name",
       R"({"pairing_id":"p","pairing_secret":"s","server_url":"https://10.example.org"})",
       {1, "p", "s", QStringLiteral("https://10.example.org")}},
      {"172.32 is public",
       R"({"pairing_id":"p","pairing_secret":"s","server_url":"https://172.32.0.1"})",
       {1, "p", "s", QStringLiteral("https://172.32.0.1")}},
  };
  for (const auto& c : cases) {
    // Catching inside the loop reports a throwing case by name and lets the remaining ones run.
    try {
      EXPECT_EQ(DeviceLinkQrPayload::read(c.text), c.expected) << c.name;
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.name << ": " << error.what();
    }
  }
}

TEST(DeviceLinkQrPayload, RefusesTextsThatAreNoLinkCode) {
  const QString prefix = QString::fromLatin1(DeviceLinkQrPayload::kPrefix);
  // Base64 can't have a length of 1 mod 4, since a lone character carries only 6 bits. The 119
  // unpadded characters get two 'A's and become 121, which no added padding can repair.
  QString oneMod4 = data(kLink);
  while (oneMod4.endsWith('=')) oneMod4.chop(1);
  while (oneMod4.size() % 4 != 1) oneMod4 += 'A';
  const struct {
    const char* name;
    QString text;
    QString error;  // empty: any failure
  } cases[] = {
      {"data of length 1 mod 4", prefix + oneMod4, {}},
      {"data that is a list", prefix + data(Json::array({1})), "QR payload не JSON object"},
      {"sign-in link without secret", "tamrix://qr-login?session=p-2", {}},
      {"brace that is no JSON", "{", {}},
      {"raw JSON list", "[1]", "Неверный формат QR"},
      {"no secret", R"({"pairing_id":"p"})", "pairing_secret отсутствует"},
      {"no id", R"({"pairing_secret":"s"})", "pairing_id отсутствует"},
  };
  for (const auto& c : cases) {
    // Every case must fail, but the text is compared only where the table gives one, so messages
    // that come from elsewhere aren't pinned.
    const QString error = failureOf(c.text);
    EXPECT_FALSE(error.isEmpty()) << c.name;
    if (!c.error.isEmpty()) {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
  // Binding the temporary to a const reference keeps it alive to the end of the test, so the base
  // reference below stays valid.
  const DeviceLinkQrPayload& reader = DeviceLinkQrPayload();
  const tamrix::DeviceLinkQrReader& asReader = reader;
  // The same parser is reached through the reader interface: plain text must throw there, and a
  // proper link must not.
  EXPECT_ANY_THROW(asReader.fromQrString("hello"));
  EXPECT_NO_THROW(asReader.fromQrString(prefix + data(kLink)));
}

TEST(DeviceLinkQrPayload, WritesTheQrTextItReadsBack) {
  const DeviceLinkQrPayload payload(1, "p-1", "s-1", QStringLiteral("https://chat.example.org"));
  const QString text = payload.toQrString();
  EXPECT_TRUE(text.startsWith("tamrix://device-link?data="));
  const QByteArray json = QByteArray::fromBase64(text.mid(26).toLatin1(), QByteArray::Base64UrlEncoding);
  // Compared byte for byte, which fixes the order of the fields as well as their values.
  EXPECT_EQ(json,
            QByteArray(R"({"v":1,"pairing_id":"p-1","pairing_secret":"s-1","server_url":"https://chat.example.org"})"));
  EXPECT_EQ(DeviceLinkQrPayload::read(text), payload);
  // Without a server the field is left out altogether and not written as null.
  EXPECT_FALSE(DeviceLinkQrPayload(1, "p", "s", std::nullopt).toJson().contains("server_url"));
}

}  // namespace

}  // namespace device_link_qr_payload_test
