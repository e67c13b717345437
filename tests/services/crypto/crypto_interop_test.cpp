// Interoperability with an independent implementation: Python's `cryptography` package checks
// what we write and writes what we must read.
#include "platform/secure_store/memory_secure_store.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/encryption_workers.h"
#include "services/crypto/rsa_key_text.h"
#include "services/keys/ephemeral_key_service.h"
#include "services/keys/key_service.h"
#include "support/event_loop.h"

#include <QProcess>

#include <gtest/gtest.h>

using tamrix::ContactPublicKey;
using tamrix::EncryptionService;
using tamrix::Json;
using tamrix::RsaKeyText;
using tamrix::toStd;
using tamrix::testing::runTask;
namespace crypto = tamrix::crypto;

namespace {

// An absolute path, so the interpreter does not depend on PATH or on an active virtual
// environment.
const char* kPython = "/usr/bin/python3";

// Reads one JSON request from stdin and writes one JSON reply as its last step, so an uncaught
// exception leaves stdout empty. Only a bad signature is caught and reported as false. The padding
// settings must match the C++ side: OAEP with SHA-1 for both hash and mask, PSS with SHA-256 and a
// 32-byte salt. The private key text carries n, d, p and q, and the exponent is taken as 65537.
const char* kHelper = R"PY(
import base64, hashlib, hmac, json, os, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa, ed25519, x25519
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.exceptions import InvalidSignature

b64 = lambda b: base64.b64encode(b).decode()
unb64 = base64.b64decode
OAEP = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
PSS = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)

def public_from_text(text):
    tag, version, n, e = text.split(":")
    assert tag == "RSA-PUBLIC" and version == "v1"
    return rsa.RSAPublicNumbers(int(e, 16), int(n, 16)).public_key()

def private_from_text(text):
    tag, version, n, d, p, q = text.split(":")
    n, d, p, q = (int(x, 16) for x in (n, d, p, q))
    assert p * q == n
    e = 65537
    numbers = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q), rsa.rsa_crt_iqmp(p, q),
                                    rsa.RSAPublicNumbers(e, n))
    return numbers.private_key()

def text_of(key):
    nums = key.private_numbers()
    pub = "RSA-PUBLIC:v1:%x:%x" % (nums.public_numbers.n, nums.public_numbers.e)
    priv = "RSA-PRIVATE:v1:%x:%x:%x:%x" % (nums.public_numbers.n, nums.d, nums.p, nums.q)
    return pub, priv

req = json.load(sys.stdin)
out = {}
ours_priv = private_from_text(req["private_key"])
ours_pub = public_from_text(req["public_key"])
out["private_loads"] = ours_priv.key_size == 2048
out["public_matches"] = ours_pub.public_numbers() == ours_priv.public_key().public_numbers()

p = req["payload"]
key = ours_priv.decrypt(unb64(p["encrypted_keys"][req["key_id"]]), OAEP)
ct = unb64(p["encrypted_text"])
out["payload_plaintext"] = AESGCM(key).decrypt(unb64(p["nonce"]), ct + unb64(p["mac"]), None).decode("utf-8")
out["lengths"] = [len(ct), len(p["nonce"]), len(p["mac"]), len(p["encrypted_keys"][req["key_id"]])]

try:
    ours_pub.verify(unb64(req["pss_signature"]), unb64(req["pss_message"]), PSS, hashes.SHA256())
    out["pss_verifies"] = True
except InvalidSignature:
    out["pss_verifies"] = False

try:
    ed25519.Ed25519PublicKey.from_public_bytes(unb64(req["ed_public"])).verify(unb64(req["ed_signature"]), req["ed_message"].encode())
    out["ed_verifies"] = True
except InvalidSignature:
    out["ed_verifies"] = False

# What Python writes for us.
text = req["their_text"].encode("utf-8")
k, nonce = AESGCM.generate_key(256), os.urandom(12)
sealed = AESGCM(k).encrypt(nonce, text, None)
out["their_payload"] = {"encrypted": True, "encrypted_text": b64(sealed[:-16]), "nonce": b64(nonce), "mac": b64(sealed[-16:]),
                        "encrypted_keys": {req["key_id"]: b64(ours_pub.encrypt(k, OAEP))}, "encrypted_keys_format": "v2"}
their = rsa.generate_private_key(public_exponent=65537, key_size=2048)
out["their_public"], out["their_private"] = text_of(their)
out["their_pss"] = b64(their.sign(unb64(req["pss_message"]), PSS, hashes.SHA256()))
ed = ed25519.Ed25519PrivateKey.generate()
out["their_ed_public"] = b64(ed.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))
out["their_ed_signature"] = b64(ed.sign(req["ed_message"].encode()))
x = x25519.X25519PrivateKey.generate()
out["their_x_public"] = b64(x.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))
secret = x.exchange(x25519.X25519PublicKey.from_public_bytes(unb64(req["x_public"])))
out["their_audio_key"] = b64(hmac.new(secret, req["audio_label"].encode(), hashlib.sha256).digest())
json.dump(out, sys.stdout)
)PY";

// Runs the helper; nullopt with a reason when Python or the package is missing.
std::optional<Json> runHelper(const Json& request, QString* reason) {
  // Importing the package is tried in a process of its own, so a missing package can be told apart
  // from a helper that breaks on our data.
  QProcess probe;
  probe.start(kPython, {"-c", "import cryptography.hazmat.primitives.ciphers.aead"});
  // waitForFinished also returns false when the process could not be started, which covers a
  // machine without this interpreter.
  if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
    *reason = QStringLiteral("%1 cannot import the cryptography package").arg(kPython);
    return std::nullopt;
  }
  QProcess python;
  python.start(kPython, {"-c", kHelper});
  python.write(tamrix::dumpJson(request));
  // The helper's json.load reads stdin to its end; with the channel left open it would wait until
  // the timeout below.
  python.closeWriteChannel();
  if (!python.waitForFinished(60000)) {
    *reason = QStringLiteral("helper did not finish");
    return std::nullopt;
  }
  const QByteArray err = python.readAllStandardError();
  auto parsed = tamrix::parseJson(python.readAllStandardOutput());
  // The package is known to be present by now, so unreadable output counts as a test failure, and
  // stderr brings along the Python traceback.
  if (!parsed) ADD_FAILURE() << "helper failed: " << err.toStdString();
  return parsed;
}

// Throws if the JSON value is not a string.
QString qs(const Json& value) { return tamrix::toQString(value.get<std::string>()); }

// Covers both directions with one exchange: keys, payload and signatures made here go out in one
// request, and the reply holds Python's verdicts along with material of its own, which is then
// opened and verified here.
TEST(CryptoInterop, PythonCryptographyReadsWhatWeWriteAndWeReadWhatItWrites) {
  tamrix::platform::MemorySecureStore memory;
  tamrix::PlatformE2eSecretStore store(memory);
  tamrix::KeyCacheScope scope;
  EncryptionService service(scope, store, nullptr);
  const auto pair = runTask(service.generateRSAKeyPair());
  // Both decrypt calls further down receive no private key, so it has to be in the store before
  // them.
  runTask(service.savePrivateKey(pair["privateKey"]));

  ContactPublicKey me;
  me.userId = 5;
  me.publicKey = pair["publicKey"];
  me.deviceId = "D1";
  // A second recipient with the same public key but another user id, so the payload carries more
  // than one wrapped key and the helper has to pick by key id. User 5 with device D1 gives "5:D1".
  ContactPublicKey other = me;
  other.userId = 6;
  // Cyrillic, an emoji and accented letters make the UTF-8 length differ from the QString length,
  // which the length check below relies on.
  const QString text = QStringLiteral("Сообщение 🔐 with ünïcode");
  const auto payload = runTask(service.encryptMessageWithMeta(text, {me, other}));

  const QString pssMessage =
      EncryptionService::buildRepairKeyCanonicalMessage("chal", "macos_x_1", pair["publicKey"], "5");
  const QString pss = service.signRepairKeyMessageWithPrivateKey(pssMessage, pair["privateKey"]);
  const QByteArray seed = crypto::ed25519GenerateSeed();
  const QString edMessage = QStringLiteral("sign-in challenge");
  tamrix::EphemeralKeyService calls;
  // The private half stays with calls under the name "call-1"; deriveSharedSecret later finds it
  // by that name, so the same service object must be used.
  auto callPair = runTask(calls.generateCallKeyPair("call-1"));

  // Binary values travel as base64 because JSON holds only text. The Ed25519 message goes as plain
  // text, and both sides sign or verify its UTF-8 bytes.
  const Json request{{"public_key", toStd(pair["publicKey"])},
                     {"private_key", toStd(pair["privateKey"])},
                     {"payload", payload.toJson()},
                     {"key_id", "5:D1"},
                     {"pss_message", toStd(crypto::encodeBase64(pssMessage.toUtf8()))},
                     {"pss_signature", toStd(pss)},
                     {"ed_public", toStd(crypto::encodeBase64(crypto::ed25519PublicFromSeed(seed)))},
                     {"ed_signature", toStd(crypto::encodeBase64(crypto::ed25519Sign(seed, edMessage.toUtf8())))},
                     {"ed_message", toStd(edMessage)},
                     {"x_public", toStd(runTask(callPair->publicKeyBase64()))},
                     {"audio_label", tamrix::EphemeralKeyService::audioKeyLabel().toStdString()},
                     {"their_text", "Ответ из Python ✓"}};
  QString reason;
  auto reply = runHelper(request, &reason);
  if (!reply) GTEST_SKIP() << reason.toStdString();
  const Json& r = *reply;

  EXPECT_EQ(r["private_loads"], true);
  EXPECT_EQ(r["public_matches"], true);
  EXPECT_EQ(qs(r["payload_plaintext"]), text);
  // GCM adds no padding, so the ciphertext is as long as the UTF-8 text. The others are base64
  // lengths: a 12-byte nonce gives 16 characters, a 16-byte tag 24, and a 256-byte RSA-2048 block
  // 344.
  EXPECT_EQ(r["lengths"], (Json{text.toUtf8().size(), 16, 24, 344}));
  EXPECT_EQ(r["pss_verifies"], true);
  EXPECT_EQ(r["ed_verifies"], true);

  // Python's payload opens here, on the worker and by the single-key path.
  const Json decrypted = runTask(service.decryptMessageBatch(Json::array({r["their_payload"]}), 5, QString("D1")));
  // The batch call was given user 5 and device D1 and had to find the wrapped key under "5:D1" by
  // itself.
  EXPECT_EQ(decrypted[0]["text"], "Ответ из Python ✓");
  const Json& theirs = r["their_payload"];
  // Here the wrapped key is handed over directly, so no choice by key id takes part.
  EXPECT_EQ(runTask(service.decryptMessage(qs(theirs["encrypted_text"]), qs(theirs["nonce"]), qs(theirs["mac"]),
                                           qs(theirs["encrypted_keys"]["5:D1"]))),
            "Ответ из Python ✓");

  // Python's key in our text form loads here and its PSS signature verifies.
  const auto theirPrivate = RsaKeyText::parsePrivate(qs(r["their_private"]));
  EXPECT_TRUE(crypto::rsaCheckPrivateKey(theirPrivate));
  // The public text is derived from the parsed private key and compared as a string, which also
  // pins the hex form: lower case without leading zeros, as Python's %x writes it.
  EXPECT_EQ(RsaKeyText::publicKeyToText(theirPrivate), qs(r["their_public"]));
  // PSS salts are random, so two signatures over one message differ and can only be verified, not
  // compared.
  EXPECT_TRUE(crypto::rsaPssSha256Verify(RsaKeyText::parsePublic(qs(r["their_public"])), pssMessage.toUtf8(),
                                         *crypto::decodeBase64(qs(r["their_pss"]))));
  EXPECT_TRUE(crypto::ed25519Verify(*crypto::decodeBase64(qs(r["their_ed_public"])), edMessage.toUtf8(),
                                    *crypto::decodeBase64(qs(r["their_ed_signature"]))));
  auto derived = runTask(calls.deriveSharedSecret("call-1", qs(r["their_x_public"])));
  ASSERT_TRUE(derived);
  // Each side combined its own private half with the other's public key, and Python then took
  // HMAC-SHA256 of the label, keyed with the raw secret. Equal keys show that both the exchange
  // and the derivation agree.
  EXPECT_EQ(crypto::encodeBase64(derived->audioKey), qs(r["their_audio_key"]));
}

}  // namespace
