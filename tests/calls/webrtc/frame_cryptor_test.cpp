/*
 * Checks the sealing of encoded media frames from three sides: derived keys and ready-made sealed
 * frames against fixed bytes, the sealed layout taken apart by offset, and sealers run against
 * openers with matching, wrong, absent and ratcheted keys. A FrameCryptor reads its keys from a
 * KeyProvider it shares by pointer, and process() rewrites the given frame in place and returns
 * the outcome, while the state callback tells the reason. An opener that ratchets writes the new
 * material back to its provider, so a provider carries state from one frame to the next.
 */
#include "calls/webrtc/frame_cryptor.h"

#include "calls/webrtc/frame_crypto_format.h"
#include "calls/webrtc/key_provider.h"
#include "services/crypto/crypto_primitives.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tamrix::FrameCryptor;
using tamrix::KeyProvider;
namespace frame_crypto = tamrix::frame_crypto;

QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text)); }
// The bytes start uninitialized, so the loop has to fill all 32 of them: 00, 01 and so on up to
// 1f, the material the pinned keys below were worked out from.
QByteArray material() {
  QByteArray bytes(32, Qt::Uninitialized);
  for (int i = 0; i < 32; ++i) bytes[i] = char(i);
  return bytes;
}

// Two ends agree only if their salts do, since the salt enters both the key derivation and the
// ratchet; the default is the one the pinned values use.
std::shared_ptr<KeyProvider> provider(const QByteArray& salt = "tallow-test-salt") {
  KeyProvider::Options options;
  options.ratchetSalt = salt;
  return std::make_shared<KeyProvider>(options);
}

// The participant defaults to "7" because that is the id the tests store their keys under; another
// id would find no key. Enabling is a step of its own here, as a cryptor that was only constructed
// lets frames through untouched.
std::unique_ptr<FrameCryptor> cryptor(std::shared_ptr<KeyProvider> keys, FrameCryptor::Direction direction,
                                      frame_crypto::Codec codec = frame_crypto::Codec::opus, const char* who = "7") {
  auto made = std::make_unique<FrameCryptor>(std::move(keys), QString::fromLatin1(who), direction, codec);
  made->setEnabled(true);
  return made;
}

// Values worked out by an independent PBKDF2 and AES-GCM (Python's hashlib and cryptography) for
// the material 00 01 … 1f: what both ends of a call must agree on.
TEST(FrameCryptoGolden, KeyDerivationAndRatchetArePinned) {
  EXPECT_EQ(frame_crypto::kPbkdf2Iterations, 1000);
  EXPECT_EQ(KeyProvider::deriveKey(material(), "tallow-test-salt").toHex(),
            "25699eb707e56467b2743746eb2fd19c8af434429acd147e59a468d639768d82");
  // A step yields two things: the material that the following step starts from, and the AES key
  // for frames sealed at this step.
  const KeyProvider::RatchetStep step = KeyProvider::ratchet(material(), "tallow-test-salt");
  EXPECT_EQ(step.material.toHex(), "5f8f94006c8223af85d86991939a37b2dc6df1541f416192ce4467f33b87b87e");
  EXPECT_EQ(step.key.toHex(), "c0f7059ac709305e5a7bbd81f6df0223805abe6c149fb606802cf50a0b853d30");
  // No salt given: the built-in one.
  KeyProvider unsalted(KeyProvider::Options{});
  EXPECT_EQ(unsalted.options().ratchetSalt, "lumen_brisk");
  unsalted.setKey("7", 0, material());
  EXPECT_EQ(unsalted.key("7", 0)->key.toHex(), "b27bfe4b0d45f3cce738efbc1b80770c29b5aed19908dfd80458f10fa20a5201");
}

TEST(FrameCryptoGolden, FramesOfTheIndependentSealerOpen) {
  struct Case {
    const char* name;
    frame_crypto::Codec codec;
    const char* sealed;
    QByteArray plain;
    FrameCryptor::State state;
  };
  // The sealed texts can be split by hand. The Opus one has 49 bytes: 1 clear, 18 of ciphertext, a
  // 16-byte tag, the 12-byte IV 01 to 0c, then 0c for the IV's length and 00 for the key index. In
  // the VP8 one the clear tag reads 10 01 00 although the frame's own is 10 02 00, because the
  // size in it was rewritten to cover the shim.
  const Case cases[] = {
      {"Opus: the TOC byte stays clear", frame_crypto::Codec::opus,
       "78354abc1ce844c1d888f1a250d942f7e4114a75a0f76c776a22d9024f8cca7b74353e0102030405060708090a0b0c0c00",
       QByteArray("\x78") + "opus-payload-bytes", FrameCryptor::State::ok},
      {"VP8 key frame: ten clear bytes and the shim, sealed under the next ratchet step", frame_crypto::Codec::vp8,
       "1001009d012a8002e00100000000000000002fa4ce434fc34a7751bb37c761d45ea4bdf93b26581ba3202bb62d93ffc6dfbf8148"
       "7734369fe63a3f86fdb7f7318e0102030405060708090a0b0c0c00",
       hex("1002009d012a8002e001") + "vp8-key-frame-partition-data", FrameCryptor::State::keyRatcheted},
  };
  for (const Case& c : cases) {
    // A new provider for each case: the VP8 case moves its provider's key one step on, and a
    // shared one would carry that into whatever runs next.
    auto keys = provider();
    keys->setKey("7", 0, material());
    auto opener = cryptor(keys, FrameCryptor::Direction::decrypt, c.codec);
    std::vector<FrameCryptor::State> states;
    opener->setStateCallback([&](const QString&, FrameCryptor::State s) { states.push_back(s); });
    QByteArray frame = hex(c.sealed);
    EXPECT_EQ(opener->process(frame), FrameCryptor::Outcome::transformed) << c.name;
    EXPECT_EQ(frame, c.plain) << c.name;
    // Comparing the whole list also demands exactly one report, so an opener that ratchets says
    // keyRatcheted in place of ok, not in addition to it.
    EXPECT_EQ(states, std::vector{c.state}) << c.name;
  }
}

TEST(FrameCryptor, SealedFramesKeepWhatPayloadersReadClearAndCarryIvLengthAndKeyIndex) {
  auto keys = provider();
  keys->setKey("7", 0, material());
  const QByteArray aesKey = keys->key("7", 0)->key;
  struct Case {
    const char* name;
    frame_crypto::Codec codec;
    QByteArray frame;
    int header;  // codec bytes left as they were
    int shim;    // zero bytes after them (VP8)
  };
  const QByteArray keyFrame = hex("1002009d012a8002e001") + QByteArray(300, 'k');
  const Case cases[] = {
      {"Opus", frame_crypto::Codec::opus, QByteArray(80, 'o'), 1, 0},
      {"VP8 key frame", frame_crypto::Codec::vp8, keyFrame, 10, 8},
      {"VP8 delta frame", frame_crypto::Codec::vp8, QByteArray(1, '\x11') + QByteArray(300, 'd'), 3, 8},
      {"VP8 frame shorter than its header", frame_crypto::Codec::vp8, keyFrame.left(5), 5, 8}};
  for (const Case& c : cases) {
    auto sealer = cryptor(keys, FrameCryptor::Direction::encrypt, c.codec);
    auto opener = cryptor(keys, FrameCryptor::Direction::decrypt, c.codec);
    // The same frame is sealed twice by one sealer, so that the IVs can be compared with key and
    // content equal.
    QByteArray a = c.frame;
    QByteArray b = c.frame;
    ASSERT_EQ(sealer->process(a), FrameCryptor::Outcome::transformed) << c.name;
    ASSERT_EQ(sealer->process(b), FrameCryptor::Outcome::transformed) << c.name;
    const bool vp8 = c.shim > 0;
    // The clear VP8 tag gets overwritten, so its three original bytes travel encrypted in front of
    // the payload for the opener to put back.
    const int tagCopy = vp8 ? 3 : 0;
    // The 14 are a 12-byte IV, its length and the key index, after the 16-byte GCM tag. Opus: 80 +
    // 0 + 0 + 30 = 110 bytes. VP8 key frame: 310 + 8 + 3 + 30 = 351.
    ASSERT_EQ(a.size(), c.frame.size() + c.shim + tagCopy + 16 + 14) << c.name;
    // VP8: the frame tag names a first partition of the shim's length; the rest stays as it was.
    const int keptFrom = vp8 ? 3 : 0;
    EXPECT_EQ(a.mid(keptFrom, c.header - keptFrom), c.frame.mid(keptFrom, c.header - keptFrom)) << c.name;
    if (vp8) {
      // The first partition's size fills the upper 19 bits of the little-endian three-byte tag.
      // With the bytes 10 01 00 that is 0 | 1 << 3 | 0 = 8, the shim's length.
      const uint32_t firstPartition = (uint8_t(a[0]) >> 5) | (uint8_t(a[1]) << 3) | (uint8_t(a[2]) << 11);
      EXPECT_EQ(firstPartition, 8u) << c.name;
      // The low five bits hold the frame type, version and show flag, which must survive the
      // rewriting of the size above them.
      EXPECT_EQ(uint8_t(a[0]) & 0x1f, uint8_t(c.frame[0]) & 0x1f) << c.name;
      EXPECT_EQ(a.mid(c.header, 8), QByteArray(8, '\0')) << c.name;
    }
    EXPECT_EQ(a.at(a.size() - 2), 12);
    EXPECT_EQ(a.at(a.size() - 1), 0);
    const QByteArray ivA = a.mid(a.size() - 14, 12);
    EXPECT_NE(ivA, b.mid(b.size() - 14, 12)) << "no two frames share an IV";
    // The general AES-GCM primitive opens it by the layout alone.
    const int clear = c.header + c.shim;
    // The 30 are the GCM tag and the trailer. Key frame: 351 - 18 - 30 = 303, the three tag bytes
    // and 300 of payload. The five-byte frame gives 46 - 13 - 30 = 3, so nothing but its tag bytes
    // is encrypted.
    const int sealedLength = int(a.size()) - clear - 30;
    // The clear part goes in as additional data in its final form, with rewritten tag and shim;
    // authenticating the original header instead would make this call fail.
    const auto opened = tamrix::crypto::aesGcmDecrypt(aesKey, ivA, a.mid(clear, sealedLength),
                                                      a.mid(clear + sealedLength, 16), a.left(clear));
    ASSERT_TRUE(opened) << c.name;
    EXPECT_EQ(*opened, vp8 ? c.frame.left(3) + c.frame.mid(c.header) : c.frame.mid(c.header)) << c.name;
    EXPECT_EQ(opener->process(a), FrameCryptor::Outcome::transformed) << c.name;
    EXPECT_EQ(a, c.frame) << c.name;
  }
}

TEST(FrameCryptor, WrongMissingAndTamperedKeysDropFramesWhileDisabledOnesPassUnchanged) {
  auto sender = provider();
  sender->setKey("7", 0, material());
  auto sealer = cryptor(sender, FrameCryptor::Direction::encrypt);
  const QByteArray plain = QByteArray("\x78") + QByteArray(80, 'a');
  QByteArray sealed = plain;
  ASSERT_EQ(sealer->process(sealed), FrameCryptor::Outcome::transformed);

  auto wrong = provider();
  wrong->setKey("7", 0, tamrix::crypto::randomBytes(32));
  auto none = provider();
  struct Case {
    const char* name;
    std::shared_ptr<KeyProvider> keys;
    QByteArray frame;
    FrameCryptor::State state;
  };
  QByteArray tampered = sealed;
  tampered[0] = char(tampered[0] ^ 0x04);  // the clear header is authenticated too
  const Case cases[] = {{"another key", wrong, sealed, FrameCryptor::State::decryptionFailed},
                        {"no key", none, sealed, FrameCryptor::State::missingKey},
                        {"changed clear header", sender, tampered, FrameCryptor::State::decryptionFailed},
                        {"too short", sender, QByteArray(10, 'x'), FrameCryptor::State::decryptionFailed}};
  for (const Case& c : cases) {
    auto opener = cryptor(c.keys, FrameCryptor::Direction::decrypt);
    // None of the cases expects created, so a callback that never fires fails the comparison
    // below.
    FrameCryptor::State seen = FrameCryptor::State::created;
    opener->setStateCallback([&](const QString&, FrameCryptor::State s) { seen = s; });
    QByteArray frame = c.frame;
    EXPECT_EQ(opener->process(frame), FrameCryptor::Outcome::dropped) << c.name;
    EXPECT_EQ(seen, c.state) << c.name;
    // A second failure under the same key tries the ratchet no more and still drops.
    EXPECT_EQ(opener->process(frame = c.frame), FrameCryptor::Outcome::dropped) << c.name;
  }
  // Built without the helper, which would enable it. It holds the right key and still hands the
  // sealed frame on as it is.
  auto idle = std::make_unique<FrameCryptor>(sender, "7", FrameCryptor::Direction::decrypt, frame_crypto::Codec::opus);
  QByteArray passing = sealed;
  EXPECT_EQ(idle->process(passing), FrameCryptor::Outcome::passed);
  EXPECT_EQ(passing, sealed);
}

TEST(FrameCryptor, AReceiverFollowsASenderThatRatchetedAndHandsTheStepToTheProvider) {
  auto senderKeys = provider();
  // Ratcheting chains through the material: the first step's material, not its key, is the input
  // of the second.
  const KeyProvider::RatchetStep two =
      KeyProvider::ratchet(KeyProvider::ratchet(material(), "tallow-test-salt").material, "tallow-test-salt");
  senderKeys->setKey("7", 0, two.material);
  auto sealer = cryptor(senderKeys, FrameCryptor::Direction::encrypt);
  auto receiverKeys = provider();
  receiverKeys->setKey("7", 0, material());
  auto opener = cryptor(receiverKeys, FrameCryptor::Direction::decrypt);
  const QByteArray plain = QByteArray("\x78") + QByteArray(40, 'r');
  // The first frame makes the opener walk two steps ahead to find the key; the second shows that
  // it opens frames under the key it found.
  for (int i = 0; i < 2; ++i) {
    QByteArray frame = plain;
    sealer->process(frame);
    EXPECT_EQ(opener->process(frame), FrameCryptor::Outcome::transformed);
    EXPECT_EQ(frame, plain);
  }
  EXPECT_EQ(receiverKeys->material("7", 0), two.material);
}

}  // namespace
