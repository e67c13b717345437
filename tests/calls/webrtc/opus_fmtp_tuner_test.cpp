/*
 * Checks two classes that work on SDP text: OpusFmtpTuner, which rewrites the fmtp parameters of
 * Opus payloads, and DtlsFingerprintBook, which compares the fingerprints in a remote description
 * with the one expected for a peer. The tuner's settings come from a profile name and an optional
 * bitrate, and its output is compared as whole text, so order and line endings count. The book is
 * filled by setExpected and then asked through verify, with bindings kept per user or per user and
 * device. LinesSeen collects what both write to the process-wide log observer while it is in
 * scope.
 */
#include "calls/webrtc/opus_fmtp_tuner.h"

#include "calls/webrtc/dtls_fingerprint_book.h"
#include "logging/leveled_logger.h"

#include <gtest/gtest.h>

namespace {

using tamrix::DtlsFingerprintBook;
using tamrix::LeveledLogger;
using tamrix::OpusFmtpTuner;

// Lines the tuner and the fingerprint book wrote while it lived.
class LinesSeen {
public:
  LinesSeen() {
    // The observer captures this and is installed for the whole process, so the object has to stay
    // where it is until the destructor has put the earlier observer back.
    _previous =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          // Lines come as "[<name>] <text>".
          const QString text = line.mid(name.size() + 3);
          // Three characters surround the name: the two brackets and the space. For a logger named
          // "abc" the text starts at 6.
          lines.append(text);
          if (level == LeveledLogger::Level::severe) severe.append(text);
        });
  }
  // Without this the next log line would call into a destroyed object. Since the earlier observer
  // is restored, nested instances must end in reverse order.
  ~LinesSeen() { LeveledLogger::setObserver(_previous); }
  QStringList lines;
  QStringList severe;

private:
  LeveledLogger::Observer _previous;
};

// Test texts write "|" for a line end, so the same body can be made with CRLF or LF; a body cannot
// hold a "|" of its own.
QString sdp(const QString& body, const char* eol = "\r\n") {
  QString text = body;
  text.replace(QStringLiteral("|"), QString::fromLatin1(eol));
  return text;
}

TEST(OpusFmtpTuner, FmtpLinesTakeTheProfilesParametersInTheirPlaces) {
  struct Case {
    const char* name;
    const char* profile;
    const char* before;
    const char* after;
  };
  // Parameters already present keep their position and get the wanted value, and the missing ones
  // follow at the end in a fixed order. In the last case stereo=1 becomes stereo=0 in first place,
  // useInBandFec=0 becomes useinbandfec=1, the bare flag cbr is written out as cbr=1, and ptime=20
  // is left alone.
  const Case cases[] = {
      {"defaults append the missing parameters", nullptr, "a=fmtp:111 minptime=10;useinbandfec=1",
       "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1;maxaveragebitrate=24000;stereo=0;sprop-stereo=0"},
      {"good turns DTX off and raises the bitrate", "good", "a=fmtp:111 minptime=10;useinbandfec=1",
       "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=0;maxaveragebitrate=64000;stereo=0;sprop-stereo=0"},
      {"stereo keeps its place, FEC is forced on, flags and foreign parameters stay", nullptr,
       "a=fmtp:111 stereo=1;useInBandFec=0;cbr;ptime=20",
       "a=fmtp:111 stereo=0;useinbandfec=1;cbr=1;ptime=20;minptime=10;usedtx=1;maxaveragebitrate=24000;"
       "sprop-stereo=0"},
  };
  for (const Case& c : cases) {
    OpusFmtpTuner tuner;
    // Cases without a profile skip the call, which pins the settings a new tuner starts with.
    if (c.profile) tuner.applyVoiceResilienceProfile(std::nullopt, QString::fromLatin1(c.profile));
    const QString in = sdp(QStringLiteral("v=0|m=audio 9 UDP/TLS/RTP/SAVPF 111|a=rtpmap:111 opus/48000/2|") +
                           QString::fromLatin1(c.before) + QStringLiteral("|a=sendrecv|"));
    const QString want = sdp(QStringLiteral("v=0|m=audio 9 UDP/TLS/RTP/SAVPF 111|a=rtpmap:111 opus/48000/2|") +
                             QString::fromLatin1(c.after) + QStringLiteral("|a=sendrecv|"));
    EXPECT_EQ(tuner.tuneSdp(in).toStdString(), want.toStdString()) << c.name;
  }
}

TEST(OpusFmtpTuner, PayloadsWithoutFmtpGetALineOfTheirOwnInTheTextsLineEnding) {
  OpusFmtpTuner tuner;
  for (const char* eol : {"\r\n", "\n"}) {
    // Payload 111 has no fmtp line and must get one directly behind its rtpmap, not at the end of
    // the section. Payload 96 is Opus too, though its rtpmap names no channel count, and has its
    // existing line completed.
    const QString in = sdp(QStringLiteral("m=audio 9 RTP 111 96|a=rtpmap:111 opus/48000/2|a=rtpmap:96 opus/48000|"
                                          "a=fmtp:96 useinbandfec=1|"),
                           eol);
    const QString want =
        sdp(QStringLiteral(
                "m=audio 9 RTP 111 96|a=rtpmap:111 opus/48000/2|"
                "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1;maxaveragebitrate=24000;stereo=0;sprop-stereo=0|"
                "a=rtpmap:96 opus/48000|"
                "a=fmtp:96 useinbandfec=1;minptime=10;usedtx=1;maxaveragebitrate=24000;stereo=0;sprop-stereo=0|"),
            eol);
    EXPECT_EQ(tuner.tuneSdp(in).toStdString(), want.toStdString()) << (eol[0] == '\r' ? "CRLF" : "LF");
  }
}

TEST(OpusFmtpTuner, DescriptionsWithNothingToTuneComeBackUnchangedAndUnlogged) {
  OpusFmtpTuner tuner;
  // This already carries the default parameters, so tuning it a second time must change nothing.
  const QString tuned = sdp(QStringLiteral(
      "m=audio 9 RTP 111|a=rtpmap:111 opus/48000/2|"
      "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1;maxaveragebitrate=24000;stereo=0;sprop-stereo=0|"));
  // The codec name is matched by case: written in capitals it is not taken for Opus, and even
  // stereo=1 stays.
  const QString capitals = sdp(QStringLiteral("m=audio 9 RTP 111|a=rtpmap:111 OPUS/48000/2|a=fmtp:111 stereo=1|"));
  const QString video = sdp(QStringLiteral("m=video 9 RTP 96|a=rtpmap:96 VP8/90000|"));
  LinesSeen seen;
  for (const QString& in : {tuned, capitals, video, QStringLiteral("  ")}) {
    // An empty result means there is nothing to replace; the caller goes on using the text it has.
    EXPECT_FALSE(tuner.tuneLocalDescription(in, QStringLiteral("offer"))) << in.toStdString();
  }
  EXPECT_TRUE(seen.lines.isEmpty()) << seen.lines.join('\n').toStdString();

  // The same description with only the codec name lower-cased is tuned, so it was the spelling
  // alone that held it back above. The replacement works on a copy because QString::replace edits
  // in place.
  const auto changed = tuner.tuneLocalDescription(QString(capitals).replace("OPUS", "opus"), QStringLiteral("answer"));
  ASSERT_TRUE(changed);
  ASSERT_EQ(seen.lines.size(), 1);
  EXPECT_EQ(seen.lines.first().toStdString(),
            "🎙️[answer] Applied Opus resilience fmtp (fec=1, dtx=true, maxaveragebitrate=24000)");
}

TEST(OpusFmtpTuner, ProfilesAndBitratesAreReadAndBounded) {
  struct Case {
    std::optional<int> kbps;
    const char* profile;
    bool dtx;
    int bitrate;
  };
  // A bitrate in kbps wins over the profile's own and is held between 12 and 128: 200 gives
  // 128000, 5 gives 12000 and 32 gives 32000. Zero counts as not given, so "good" keeps its 64000.
  // DTX still follows the profile, and an unknown name leaves it off.
  const Case cases[] = {{std::nullopt, " Critical ", true, 24000},
                        {std::nullopt, "balanced", false, 48000},
                        {std::nullopt, "GOOD", false, 64000},
                        {200, "good", false, 128000},
                        {5, "critical", true, 12000},
                        {0, "good", false, 64000},
                        {32, "whatever", false, 32000}};
  for (const Case& c : cases) {
    OpusFmtpTuner tuner;
    tuner.applyVoiceResilienceProfile(c.kbps, QString::fromLatin1(c.profile));
    EXPECT_EQ(tuner.settings(), (OpusFmtpTuner::Settings{true, c.dtx, c.bitrate})) << c.profile;
  }
}

TEST(OpusFmtpTuner, FmtpParametersParseLowerCasedWithFlagsAndRepeats) {
  // A repeated name keeps its first place and takes the last value, so minptime ends as 20 at the
  // front. Only the first "=" behind a name separates, which turns x=a=b into the value a=b, while
  // "=odd" has no name before the sign and is read as a flag.
  const OpusFmtpTuner::Params want = {{"minptime", "20"}, {"cbr", "1"}, {"=odd", "1"}, {"x", "a=b"}};
  EXPECT_EQ(OpusFmtpTuner::parseFmtpParams(QStringLiteral(" MinPtime = 10 ;; cbr ; =odd; x=a=b ;minptime=20")), want);
}

const char* const kExpected = "sha-256 AB:CD:EF:01";

// The first fingerprint stands at session level, and each later one gets a media section of its
// own. Two arguments give v=0, a fingerprint, an m= line and the second fingerprint.
QString withFingerprints(std::initializer_list<const char*> lines) {
  QString text = QStringLiteral("v=0\r\n");
  bool session = true;
  for (const char* line : lines) {
    if (!session) text += QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n");
    text += QStringLiteral("a=fingerprint:") + QString::fromLatin1(line) + QStringLiteral("\r\n");
    session = false;
  }
  return text;
}

TEST(DtlsFingerprintBook, EveryFingerprintOfTheRemoteDescriptionMustMatch) {
  struct Case {
    const char* name;
    QString sdp;
    DtlsFingerprintBook::Verdict verdict;
  };
  const Case cases[] = {
      {"same fingerprint in another case and spacing", withFingerprints({"SHA-256 ab:cd:ef:01", "sha-256 AB:CD:EF:01"}),
       DtlsFingerprintBook::Verdict::verified},
      {"an empty first line gives way to the next", withFingerprints({"  ", "sha-256 ab:cd:ef:01"}),
       DtlsFingerprintBook::Verdict::verified},
      {"the expected one first, another for a media section", withFingerprints({kExpected, "sha-256 11:22:33:44"}),
       DtlsFingerprintBook::Verdict::mismatch},
      {"no fingerprint at all", QStringLiteral("v=0\r\nm=audio 9 RTP 111\r\n"),
       DtlsFingerprintBook::Verdict::noFingerprint},
  };
  // One book serves the four cases, so verifying must not use up the expectation.
  DtlsFingerprintBook book;
  book.setExpected(7, QString::fromLatin1(kExpected), std::nullopt);
  for (const Case& c : cases) {
    LinesSeen seen;
    EXPECT_EQ(book.verify(7, c.sdp, std::nullopt), c.verdict) << c.name;
    if (c.verdict == DtlsFingerprintBook::Verdict::mismatch) {
      // Asserted, because the lines below index into the list. The line for the actual value has
      // to show the fingerprint that differs, not the matching one that came first.
      ASSERT_EQ(seen.severe.size(), 3) << c.name;
      EXPECT_EQ(seen.severe[0].toStdString(), "🚨 FINGERPRINT MISMATCH для peer=7!");
      EXPECT_EQ(seen.severe[2].toStdString(), "   Actual:   sha-256 11:22:33:44");
    }
  }
}

TEST(DtlsFingerprintBook, DeviceBindingsAndForgettingOnePeer) {
  DtlsFingerprintBook book;
  const QString sdpText = withFingerprints({kExpected});
  // The padded device id is stored trimmed: the binding is found below under plain "dev-1".
  book.setExpected(7, QString::fromLatin1(kExpected), QStringLiteral(" dev-1 "));
  EXPECT_EQ(DtlsFingerprintBook::bindingKey(7, QStringLiteral(" dev-1 ")), "7::dev-1");
  EXPECT_EQ(DtlsFingerprintBook::bindingKey(7, QStringLiteral("  ")), "7");
  // Bound to a device: not found without one.
  EXPECT_EQ(book.verify(7, sdpText, std::nullopt), DtlsFingerprintBook::Verdict::noExpected);
  EXPECT_EQ(book.verify(7, sdpText, QStringLiteral("dev-1")), DtlsFingerprintBook::Verdict::verified);
  // Bound to the user alone: found for any device.
  book.setExpected(8, QString::fromLatin1(kExpected), std::nullopt);
  // A lookup tries the user and device first and falls back to the user alone; the reverse does
  // not hold, as peer 7 showed without a device.
  EXPECT_EQ(book.verify(8, sdpText, QStringLiteral("other")), DtlsFingerprintBook::Verdict::verified);
  book.setExpected(70, QString::fromLatin1(kExpected), std::nullopt);

  // Peer 7 now has two bindings, "7" and "7::dev-1", and forgetting it has to remove both. If "7"
  // stayed behind, the lookup with dev-1 would still find it through the fallback.
  book.setExpected(7, QString::fromLatin1(kExpected), std::nullopt);
  book.forgetPeer(7);
  EXPECT_EQ(book.verify(7, sdpText, QStringLiteral("dev-1")), DtlsFingerprintBook::Verdict::noExpected);
  EXPECT_EQ(book.verify(7, sdpText, std::nullopt), DtlsFingerprintBook::Verdict::noExpected);
  // A peer whose id starts with the same digits keeps its binding.
  EXPECT_EQ(book.verify(70, sdpText, std::nullopt), DtlsFingerprintBook::Verdict::verified);
  EXPECT_EQ(DtlsFingerprintBook::truncate(QStringLiteral("0123456789"), 40), "0123456789");
  // A missing value becomes the word null, so callers can print an optional without testing it
  // first.
  EXPECT_EQ(DtlsFingerprintBook::truncate(std::nullopt, 40), "null");
}

}  // namespace
