// End-to-end encryption of media datagrams: the frame layout, what the tag covers, the throttled
// reports, one key per remote participant, and the same frames read and written by Python's
// `cryptography` package.
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "core/json.h"
#include "logging/leveled_logger.h"
#include "services/crypto/crypto_primitives.h"

#include <QProcess>

#include <gtest/gtest.h>

using tamrix::Json;
using tamrix::LeveledLogger;
using tamrix::ManualClock;
using tamrix::QuicFragmentSender;
using tamrix::QuicFrameDecryptorSet;
using tamrix::QuicFrameEncryptor;
namespace crypto = tamrix::crypto;

namespace {

QByteArray key(char fill) { return QByteArray(32, fill); }

QByteArray plainDatagram(uint8_t type, qsizetype payload, uint16_t sender = 0x0102) {
  ManualClock clock;
  QuicFragmentSender s(sender, clock);
  QByteArray body(payload, Qt::Uninitialized);
  for (qsizetype i = 0; i < payload; ++i) body[i] = char(i * 13);
  return s.buildUnfragmented(type, body);
}

// Counts the warnings one logger writes while it lives.
class Warnings {
public:
  explicit Warnings(QString name) : _name(std::move(name)) {
    _previous =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          if (level == LeveledLogger::Level::warning && name == _name) lines.push_back(line);
        });
  }
  ~Warnings() { LeveledLogger::setObserver(std::move(_previous)); }
  std::vector<QString> lines;

private:
  QString _name;
  LeveledLogger::Observer _previous;
};

}  // namespace

TEST(QuicFrameEncryption, SealsIntoTheFrameLayoutAndOpensBackToTheDatagram) {
  ManualClock clock;
  QuicFrameEncryptor out(clock);
  QuicFrameEncryptor in(clock);
  out.setKey(key('k'));
  in.setKey(key('k'));
  ASSERT_TRUE(out.isUsable());

  const QByteArray datagram = plainDatagram(2, 0);
  ASSERT_EQ(datagram.size(), 21);
  const auto frame = out.encryptFrame(datagram);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 49);
  EXPECT_EQ(uint8_t((*frame)[0]), 226);
  EXPECT_EQ(frame->mid(1, 4), datagram.mid(1, 4)) << "the seq stays readable";
  EXPECT_EQ(in.decryptFrame(*frame), datagram);

  // The same datagram twice: fresh nonces, two different frames, both open.
  const auto again = out.encryptFrame(datagram);
  ASSERT_TRUE(again);
  EXPECT_NE(again->mid(5, 12), frame->mid(5, 12));
  EXPECT_EQ(in.decryptFrame(*again), datagram);

  // Each plain type maps to its encrypted code; a legacy-sized datagram is sealed too.
  for (uint8_t type : {1, 3, 4}) {
    const QByteArray d = plainDatagram(type, 40).left(type == 4 ? 13 : 61);
    const auto f = out.encryptFrame(d);
    ASSERT_TRUE(f);
    EXPECT_EQ(uint8_t((*f)[0]), type + 224);
    EXPECT_EQ(f->size(), d.size() + 28);
    EXPECT_EQ(in.decryptFrame(*f), d);
  }
}

TEST(QuicFrameEncryption, LeavesWhatItMustNotSealUnchanged) {
  ManualClock clock;
  QuicFrameEncryptor keyed(clock);
  keyed.setKey(key('k'));
  const QByteArray ping = plainDatagram(2, 8).replace(0, 1, "\xff");
  const QByteArray other = plainDatagram(2, 8).replace(0, 1, "\x05");
  const QByteArray shortOne = plainDatagram(2, 8).left(12);
  for (const QByteArray& d : {ping, other, shortOne}) EXPECT_EQ(keyed.encryptFrame(d), d);

  for (int size : {0, 31, 33}) {
    QuicFrameEncryptor e(clock);
    e.setKey(key('k'));
    e.setKey(QByteArray(size, 'k'));
    EXPECT_FALSE(e.isUsable()) << size;
    const QByteArray d = plainDatagram(2, 8);
    EXPECT_EQ(e.encryptFrame(d), d) << size;
  }
}

TEST(QuicFrameEncryption, TheTagCoversEverythingButTypeAndSeq) {
  ManualClock clock;
  QuicFrameEncryptor out(clock);
  QuicFrameEncryptor in(clock);
  out.setKey(key('k'));
  in.setKey(key('k'));
  const QByteArray datagram = plainDatagram(1, 30);
  const QByteArray frame = *out.encryptFrame(datagram);

  struct Flip {
    const char* what;
    qsizetype at;
    bool opens;
  };
  for (const Flip& f : {Flip{"nonce", 9, false}, Flip{"ciphertext", 30, false}, Flip{"tag", frame.size() - 1, false},
                        Flip{"seq", 2, true}}) {
    QByteArray tampered = frame;
    tampered[f.at] = char(tampered[f.at] ^ 0x04);
    const auto opened = in.decryptFrame(tampered);
    EXPECT_EQ(opened.has_value(), f.opens) << f.what;
    if (opened) {
      EXPECT_EQ(opened->mid(1, 4), tampered.mid(1, 4)) << "the changed seq comes through";
    }
  }
  QByteArray retyped = frame;
  retyped[0] = char(226);
  const auto asOpus = in.decryptFrame(retyped);
  ASSERT_TRUE(asOpus);
  EXPECT_EQ(uint8_t((*asOpus)[0]), 2);
  EXPECT_EQ(asOpus->mid(1), datagram.mid(1));

  // 32 bytes cannot hold a frame: nothing, and no report. 33 bytes with a valid tag over an empty
  // ciphertext is a 5-byte datagram, built here with the bare primitive.
  int reports = 0;
  QuicFrameEncryptor counting(clock, [&](const QString&) { ++reports; });
  counting.setKey(key('k'));
  EXPECT_FALSE(counting.decryptFrame(QByteArray(32, '\xe1')));
  EXPECT_EQ(reports, 0);
  const QByteArray nonce(12, 'n');
  const auto sealed = crypto::aesGcmEncrypt(key('k'), nonce, {});
  const QByteArray tiny = QByteArray("\xe1\x00\x00\x00\x07", 5) + nonce + sealed.ciphertext + sealed.tag;
  ASSERT_EQ(tiny.size(), 33);
  EXPECT_EQ(counting.decryptFrame(tiny), QByteArray("\x01\x00\x00\x00\x07", 5));
}

TEST(QuicFrameEncryption, ReportsFailuresAtMostOncePerFiveSeconds) {
  ManualClock clock;
  std::vector<QString> reported;
  Warnings warnings(QStringLiteral("QuicFrameEncryptor"));
  QuicFrameEncryptor sender(clock);
  sender.setKey(key('a'));
  QuicFrameEncryptor wrongKey(clock, [&](const QString& e) { reported.push_back(e); });
  wrongKey.setKey(key('b'));
  const QByteArray frame = *sender.encryptFrame(plainDatagram(2, 50));

  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(wrongKey.decryptFrame(frame));
    clock.advance(std::chrono::milliseconds(400));
  }
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_EQ(warnings.lines.size(), 1u);
  ASSERT_FALSE(warnings.lines.empty());
  EXPECT_TRUE(warnings.lines[0].contains(QLatin1String("QUIC frame decryption failed: ")))
      << warnings.lines[0].toStdString();
  clock.advance(std::chrono::milliseconds(999));  // 4,999 ms after the report
  wrongKey.decryptFrame(frame);
  EXPECT_EQ(reported.size(), 1u);
  clock.advance(std::chrono::milliseconds(1));  // 5 s after it
  wrongKey.decryptFrame(frame);
  EXPECT_EQ(reported.size(), 2u);

  // Without a key a frame is still refused, with its own reason.
  std::vector<QString> noKey;
  QuicFrameEncryptor unkeyed(clock, [&](const QString& e) { noKey.push_back(e); });
  EXPECT_FALSE(unkeyed.decryptFrame(frame));
  ASSERT_EQ(noKey.size(), 1u);
  EXPECT_EQ(noKey[0], QLatin1String("Received encrypted QUIC frame but no key is set"));
}

TEST(QuicFrameEncryption, OpensEachRemoteParticipantsFramesWithThatParticipantsKey) {
  ManualClock clock;
  std::vector<QString> reported;
  QuicFrameDecryptorSet inbound(clock, [&](const QString& e) { reported.push_back(e); });
  EXPECT_FALSE(inbound.isUsable());

  struct Peer {
    QString id;
    uint16_t sender;
    QByteArray key;
    std::unique_ptr<QuicFrameEncryptor> out;
  };
  std::vector<Peer> peers;
  for (int i = 0; i < 3; ++i) {
    Peer p{QString::number(100 + i), uint16_t(1 + i), crypto::randomBytes(32),
           std::make_unique<QuicFrameEncryptor>(clock)};
    p.out->setKey(p.key);
    inbound.setKey(p.id, p.key);
    peers.push_back(std::move(p));
  }
  EXPECT_EQ(inbound.keyCount(), 3);
  // Interleaved, repeated, in an order that moves the remembered key around.
  for (int round = 0; round < 3; ++round) {
    for (int i : {2, 0, 0, 1, 2}) {
      const QByteArray d = plainDatagram(2, 60 + i, peers[size_t(i)].sender);
      const auto opened = inbound.decryptFrame(*peers[size_t(i)].out->encryptFrame(d));
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->datagram, d);
      EXPECT_EQ(opened->participantId, peers[size_t(i)].id);
    }
  }
  EXPECT_TRUE(reported.empty());

  // A stranger's frame opens with no key, and a participant whose key was taken away is refused.
  QuicFrameEncryptor stranger(clock);
  stranger.setKey(key('s'));
  EXPECT_FALSE(inbound.decryptFrame(*stranger.encryptFrame(plainDatagram(2, 10))));
  EXPECT_EQ(reported.size(), 1u);
  inbound.setKey(peers[1].id, QByteArray(16, 'x'));  // not a call key: removes the participant
  EXPECT_FALSE(inbound.hasKey(peers[1].id));
  EXPECT_FALSE(inbound.decryptFrame(*peers[1].out->encryptFrame(plainDatagram(2, 10))));
  const auto still = inbound.decryptFrame(*peers[2].out->encryptFrame(plainDatagram(2, 10)));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->participantId, peers[2].id);

  // A one-to-one call holds one key; a replaced key opens what the peer seals from then on.
  QuicFrameDecryptorSet oneToOne(clock);
  oneToOne.setKey(QStringLiteral("7"), key('a'));
  oneToOne.setKey(QStringLiteral("7"), key('b'));
  EXPECT_EQ(oneToOne.keyCount(), 1);
  QuicFrameEncryptor peer(clock);
  peer.setKey(key('b'));
  EXPECT_TRUE(oneToOne.decryptFrame(*peer.encryptFrame(plainDatagram(1, 100))));
  // Each key is set up once and kept: the replaced one no longer opens, and a sender given a new
  // key seals under it alone.
  QuicFrameEncryptor rekeyed(clock);
  rekeyed.setKey(key('a'));
  EXPECT_FALSE(oneToOne.decryptFrame(*rekeyed.encryptFrame(plainDatagram(1, 101))));
  rekeyed.setKey(key('b'));
  const auto afterRekey = oneToOne.decryptFrame(*rekeyed.encryptFrame(plainDatagram(1, 102)));
  ASSERT_TRUE(afterRekey);
  EXPECT_EQ(afterRekey->datagram, plainDatagram(1, 102));
  oneToOne.clear();
  std::vector<QString> none;
  QuicFrameDecryptorSet empty(clock, [&](const QString& e) { none.push_back(e); });
  EXPECT_FALSE(empty.decryptFrame(*peer.encryptFrame(plainDatagram(1, 100))));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0], QLatin1String("Received encrypted QUIC frame but no key is set"));
}

// The plain seq orders the keys a frame is tried with; it is not covered by the tag, so a relay
// may write anything there: whatever it says, the frame opens with the key that sealed it alone.
TEST(QuicFrameEncryption, WhateverItsSeqSaysAFrameOpensWithTheKeyThatSealedIt) {
  ManualClock clock;
  QuicFrameDecryptorSet inbound(clock);
  std::vector<std::unique_ptr<QuicFrameEncryptor>> out;
  std::vector<std::unique_ptr<QuicFragmentSender>> framing;
  for (int i = 0; i < 4; ++i) {
    out.push_back(std::make_unique<QuicFrameEncryptor>(clock));
    out.back()->setKey(key(char('k' + i)));
    inbound.setKey(QString::number(100 + i), key(char('k' + i)));
    framing.push_back(std::make_unique<QuicFragmentSender>(uint16_t(1 + i), clock));
  }
  auto withSeq = [](QByteArray frame, uint32_t seq) {
    tamrix::quic_media::writeU32(frame.data() + tamrix::quic_media::kSeqOffset, seq);
    return frame;
  };
  // Each talker's own count, so each key learns where its sender is.
  for (int round = 0; round < 5; ++round) {
    for (int i : {0, 1, 2, 3, 1}) {
      const auto opened =
          inbound.decryptFrame(*out[size_t(i)]->encryptFrame(framing[size_t(i)]->buildUnfragmented(2, "voice")));
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->participantId, QString::number(100 + i));
    }
  }
  const uint32_t nextOfThree = uint32_t(framing[3]->txSeq());
  struct Case {
    const char* what;
    int sealer;
    uint32_t seq;
  };
  for (const Case& c : std::vector<Case>{{"the next seq of another talker", 0, nextOfThree},
                                         {"a seq far from every talker", 1, 0x7fff0000u},
                                         {"the seq of the sealer's last frame again", 2, nextOfThree - 1},
                                         {"a count about to wrap", 3, 0xffffffffu},
                                         {"the count after the wrap", 3, 0u},
                                         {"the wrapped talker's next", 1, 1u}}) {
    SCOPED_TRACE(c.what);
    const QByteArray plain = framing[size_t(c.sealer)]->buildUnfragmented(2, "voice");
    const auto opened = inbound.decryptFrame(withSeq(*out[size_t(c.sealer)]->encryptFrame(plain), c.seq));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->participantId, QString::number(100 + c.sealer));
    EXPECT_EQ(opened->datagram.mid(tamrix::quic_media::kTimestampOffset),
              plain.mid(tamrix::quic_media::kTimestampOffset));
  }
  // A frame no key sealed is still refused after every key was tried.
  QuicFrameEncryptor stranger(clock);
  stranger.setKey(key('z'));
  EXPECT_FALSE(inbound.decryptFrame(withSeq(*stranger.encryptFrame(plainDatagram(2, 10)), nextOfThree + 1)));
}

namespace {

const char* kPython = "/usr/bin/python3";

// Reads and writes the frame layout with its own code: type + 224, seq, nonce, ciphertext, tag.
const char* kHelper = R"PY(
import base64, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
req = json.load(sys.stdin)
aes = AESGCM(base64.b64decode(req["key"]))
opened = []
for f in req["open"]:
    f = base64.b64decode(f)
    try:
        plain = aes.decrypt(f[5:17], f[17:], None)
        opened.append(base64.b64encode(bytes([f[0] - 224]) + f[1:5] + plain).decode())
    except Exception:
        opened.append(None)
sealed = []
for s in req["seal"]:
    d, nonce = base64.b64decode(s["datagram"]), base64.b64decode(s["nonce"])
    sealed.append(base64.b64encode(bytes([d[0] + 224]) + d[1:5] + nonce + aes.encrypt(nonce, d[5:], None)).decode())
print(json.dumps({"opened": opened, "sealed": sealed}))
)PY";

}  // namespace

TEST(QuicFrameEncryption, PythonCryptographyReadsOurFramesAndWeReadItsFrames) {
  QProcess probe;
  probe.start(kPython, {"-c", "import cryptography.hazmat.primitives.ciphers.aead"});
  if (!probe.waitForFinished(20000) || probe.exitCode() != 0) GTEST_SKIP() << "python3 has no cryptography package";

  ManualClock clock;
  QByteArray k(32, Qt::Uninitialized);
  for (int i = 0; i < 32; ++i) k[i] = char(i);
  QuicFrameEncryptor ours(clock);
  ours.setKey(k);
  const std::vector<QByteArray> datagrams = {plainDatagram(2, 0), plainDatagram(2, 77), plainDatagram(1, 1920),
                                             plainDatagram(3, 1179, 0xffff)};
  Json request = {{"key", k.toBase64().toStdString()}, {"open", Json::array()}, {"seal", Json::array()}};
  for (size_t i = 0; i < datagrams.size(); ++i) {
    request["open"].push_back(ours.encryptFrame(datagrams[i])->toBase64().toStdString());
    request["seal"].push_back({{"datagram", datagrams[i].toBase64().toStdString()},
                               {"nonce", QByteArray(12, char('0' + i)).toBase64().toStdString()}});
  }
  // One frame of ours tampered: Python must refuse it too.
  QByteArray tampered = *ours.encryptFrame(datagrams[1]);
  tampered[20] = char(tampered[20] ^ 1);
  request["open"].push_back(tampered.toBase64().toStdString());

  QProcess python;
  python.start(kPython, {"-c", kHelper});
  python.write(QByteArray::fromStdString(request.dump()));
  python.closeWriteChannel();
  ASSERT_TRUE(python.waitForFinished(60000));
  const auto reply = Json::parse(python.readAllStandardOutput().toStdString(), nullptr, false);
  ASSERT_FALSE(reply.is_discarded()) << python.readAllStandardError().toStdString();

  for (size_t i = 0; i < datagrams.size(); ++i) {
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(reply["opened"][i].get<std::string>())), datagrams[i])
        << i;
    const QByteArray theirs = QByteArray::fromBase64(QByteArray::fromStdString(reply["sealed"][i].get<std::string>()));
    EXPECT_EQ(theirs.mid(5, 12), QByteArray(12, char('0' + i)));
    EXPECT_EQ(ours.decryptFrame(theirs), datagrams[i]) << i;
  }
  EXPECT_TRUE(reply["opened"][datagrams.size()].is_null());
}
