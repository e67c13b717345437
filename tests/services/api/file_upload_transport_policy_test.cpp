/*
 * Pins the rules applied to a file upload: which form fields are sent, which content type is
 * named, whether the size fits QUIC, how long to wait and how a fallback is explained. Every rule
 * is a static call on literal input, so no network, clock or event loop takes part.
 */
#include "services/api/file_upload_transport_policy.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::FileUploadTransportPolicy;
using tamrix::Json;
using tamrix::parseJson;

namespace {

TEST(FileUploadTransportPolicy, NormalisesFieldsAndChoosesTheContentType) {
  // One entry for each rule: the blank key and the null are dropped, " k " is trimmed to "k", a
  // nested object becomes compact JSON text, and 1.0 keeps its fraction instead of turning into
  // "1".
  const Json fields =
      parseJson(QByteArray(R"({"n":1,"b":true,"  ":"x","nil":null,"m":{"a":[1,2]},"d":1.0," k ":"v","s":"text"})"))
          .value();
  const auto normalized = FileUploadTransportPolicy::normalizeUploadFields(fields);
  EXPECT_EQ(normalized,
            (std::map<QString, QString>{
                {"n", "1"}, {"b", "true"}, {"m", R"({"a":[1,2]})"}, {"d", "1.0"}, {"k", "v"}, {"s", "text"}}));
  EXPECT_TRUE(FileUploadTransportPolicy::normalizeUploadFields(std::nullopt).empty());

  // A given file_mime is trimmed and beats the extension, so a .png can go out as image/heic. A
  // blank one counts as absent, and an unknown extension ends at the generic binary type.
  EXPECT_EQ(FileUploadTransportPolicy::resolveUploadContentType({{"file_mime", " image/heic "}}, "/tmp/a.png"),
            QStringLiteral("image/heic"));
  EXPECT_EQ(FileUploadTransportPolicy::resolveUploadContentType({}, "/tmp/a.png"), QStringLiteral("image/png"));
  EXPECT_EQ(FileUploadTransportPolicy::resolveUploadContentType({{"file_mime", "  "}}, "/tmp/a.unknownext"),
            QStringLiteral("application/octet-stream"));
}

TEST(FileUploadTransportPolicy, SizesTimeoutsAndReasons) {
  // The limit is 20 * 1024 * 1024 = 20,971,520 bytes and is inclusive; one byte more no longer
  // fits.
  EXPECT_TRUE(FileUploadTransportPolicy::fitsQuic(20'971'520));
  EXPECT_FALSE(FileUploadTransportPolicy::fitsQuic(20'971'521));
  EXPECT_EQ(FileUploadTransportPolicy::defaultTimeout(3'500'000), 8min);
  struct Size {
    qint64 bytes;
    const char* text;
  };
  // Units step by 1024: 5,000,000 / 1,048,576 = 4.77, shown as 4.8 MB. Bytes carry no decimals, KB
  // and MB one, GB two.
  for (const Size& s : std::vector<Size>{{512, "512 B"},
                                         {1536, "1.5 KB"},
                                         {5'000'000, "4.8 MB"},
                                         {1'073'741'824, "1.00 GB"},
                                         {1'048'576, "1.0 MB"}}) {
    EXPECT_EQ(FileUploadTransportPolicy::formatBytes(s.bytes), QString::fromUtf8(s.text));
  }
  EXPECT_EQ(FileUploadTransportPolicy::fallbackReason("SocketException: Failed host lookup"),
            QStringLiteral("QUIC file upload DNS lookup failed, fallback to Legacy multipart/HTTP."));
  // This text holds the word "stream" and still has to be reported as a timeout, so that word
  // alone must not select the closed-stream reason. A text that fits no special case gets the
  // general transport reason, as the TLS one does.
  EXPECT_EQ(FileUploadTransportPolicy::fallbackReason("QUIC stream write timed out"),
            QStringLiteral("QUIC file upload timed out, fallback to Legacy multipart/HTTP."));
  EXPECT_EQ(FileUploadTransportPolicy::fallbackReason("QUIC file upload Stream Closed before header"),
            QStringLiteral("QUIC file upload stream closed unexpectedly, fallback to Legacy multipart/HTTP."));
  EXPECT_EQ(FileUploadTransportPolicy::fallbackReason("QUIC TLS failure"),
            QStringLiteral("QUIC file upload transport failed, fallback to Legacy multipart/HTTP."));
  EXPECT_EQ(FileUploadTransportPolicy::makeDebugSessionId(17), QStringLiteral("file-upload-17"));
}

}  // namespace
