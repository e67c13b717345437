/*
 * Runs QRContactService against a fake server, an injected clock and a memory-backed secret store,
 * and checks what a scanned, linked or typed card may change. The add tests seed a contact and its
 * keys, pass a card together with its source to addContactFromQR, then compare the result with the
 * stores, the server's copies, the confirmation requests and the log. The source decides the
 * outcome: a confirmed camera scan may replace keys, while the other sources tested fill only an
 * empty place. Parsing and toasts are tested through static methods without the fixture, and the
 * toast test moves a manual clock by hand.
 */
#include "services/contacts/qr_contact_service.h"

#include "contacts_fixture.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/identity_keys_service.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace qr_contact_service_test {

using namespace tamrix;
using tamrix::testing::ContactsFixture;
using tamrix::testing::runTask;

namespace {

// Two keys in the text form RSA-PUBLIC:v1:modulus:exponent, in hex, so 10001 is 65537. They differ
// only in the modulus. Where a test seeds an RSA key it is kK1, so finding kK2 afterwards proves
// that the card's key was written.
const QString kK1 = QStringLiteral("RSA-PUBLIC:v1:aa11:10001");
const QString kK2 = QStringLiteral("RSA-PUBLIC:v1:bb22:10001");
// Two distinct identity keys: kI1 is the one seeded in the store, kI2 the one carried by the card.
const QString kI1 = QStringLiteral("SURFTlRJVFlLRVkxMTExMTExMTExMTExMTExMTExMQ==");
const QString kI2 = QStringLiteral("SURFTlRJVFlLRVkyMjIyMjIyMjIyMjIyMjIyMjIyMg==");

// Answers the confirmation with a set answer and keeps what it was shown.
class ScriptedConfirmation : public QrKeyConfirmationPort {
public:
  bool answer = true;
  std::vector<QrKeyConfirmation> asked;
  // The request is recorded before the answer is given, so a refused confirmation still counts in
  // asked. Nothing is awaited here, so the answer comes without a turn of the event loop.
  QCoro::Task<bool> confirmScannedKeys(QrKeyConfirmation confirmation) override {
    asked.push_back(std::move(confirmation));
    auto copied = answer;
    co_return copied;
  }
};

// Collects the remote-log events of the QR service.
class QrEvents {
public:
  QrEvents() {
    // The lambda captures this and the connection has no context object, so Qt cannot drop it by
    // itself when the collector is destroyed. The handle is kept for the destructor.
    _connection =
        QObject::connect(&remoteLogger(), &RemoteLoggerService::entryLogged, [this](LogLevel, const QString& message) {
          // Entries of other services are dropped, so front() and size() on messages speak of the
          // QR service alone.
          if (message.startsWith(QLatin1String("QR_SERVICE:"))) messages.push_back(message);
        });
  }
  // Without this, an entry logged after the test would be pushed into a destroyed vector.
  ~QrEvents() { QObject::disconnect(_connection); }
  // Matches by prefix, so an event whose text goes on with details is found too.
  bool has(const char* message) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const QString& m) { return m.startsWith(QString::fromUtf8(message)); });
  }
  std::vector<QString> messages;

private:
  QMetaObject::Connection _connection;
};

// The two key services work on the same e2eStore as qr, so a test can seed and read keys without
// going through the service it checks.
struct QrFixture : ContactsFixture {
  ScriptedConfirmation confirmation;
  // Takes the address of confirmation, which must therefore be declared above it. Members are
  // destroyed in reverse order, so qr goes before the port it points to.
  QRContactService qr{{api.get(), &e2eStore, &confirmation, &clock}};
  ContactKeysService contactKeys{e2eStore};
  IdentityKeysService identityKeys{e2eStore};

  // The slot must name an account known to the fixture's auth, because the lookup result is
  // dereferenced unchecked.
  int64_t userIdOf(const char* slot) { return auth.account(QString::fromLatin1(slot))->userId; }

  // Seeds an RSA key as if it had arrived earlier: a verified one has the source "qr", an
  // unverified one "server", and both are dated one day before the fixture's clock.
  void storeKey(const char* slot, const QString& key, bool verified) {
    ContactPublicKey record;
    record.userId = userIdOf(slot);
    record.publicKey = key;
    record.isVerified = verified;
    record.source = verified ? QStringLiteral("qr") : QStringLiteral("server");
    record.updatedAt = clock.nowUtc().addDays(-1);
    const QString text = QString::fromUtf8(dumpJson(record.toJson()));
    // Written straight into the store under the key that ContactKeysService derives for the user,
    // so none of that service's saving logic runs during the set-up.
    runTask(e2eStore.write(ContactKeysService::storageKeyForUser(record.userId), text));
  }
  // Unlike storeKey, this saves through the key service itself and dates the record at the present
  // clock time.
  void storeIdentity(const char* slot, const QString& key, bool verified) {
    runTask(identityKeys.saveIdentityKey(
        {userIdOf(slot), key, verified, verified ? QStringLiteral("qr") : QStringLiteral("server"), clock.nowUtc()}));
  }
  std::optional<ContactPublicKey> keyOf(const char* slot) {
    return runTask(contactKeys.getContactPublicKey(userIdOf(slot)));
  }
  std::optional<IdentityPublicKeyRecord> identityOf(const char* slot) {
    return runTask(identityKeys.getIdentityKey(userIdOf(slot)));
  }

  // Builds a card as the parser would return it. An empty key stands for a card without an RSA
  // key, and the identity key is absent unless given.
  static QRParsedData card(const char* slot, const QString& key, std::optional<QString> identity = std::nullopt) {
    QRParsedData parsed;
    parsed.slotId = QString::fromLatin1(slot);
    parsed.publicKey = key;
    parsed.identityPublicKey = std::move(identity);
    parsed.deviceId = QStringLiteral("macos_mac_abcdefgh");
    parsed.displayName = QStringLiteral("Carla");
    return parsed;
  }
};

// What the store holds for the contact before the case runs: nothing, or kK1 with the given
// verified flag.
enum class Stored { none, k1Verified, k1Unverified };

TEST(QrContactTrust, AServiceWithoutItsSecretStoreFailsAtConstructionByName) {
  try {
    // All four dependencies are null, yet the message must mention the store. Another exception
    // type would pass the catch below and fail the test.
    QRContactService built{{nullptr, nullptr, nullptr, nullptr}};
    ADD_FAILURE() << "built without its store";
  } catch (const AppException& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String("store"))) << e.what();
  }
}

// Follow the picture case: kK1 is stored verified and the card has kK2. Afterwards kK1 is still
// there, verified and with source "qr", storedKeyDiffers is true, nobody was asked and the server
// got no copy. With a confirmed camera scan the same start ends with kK2 verified, one question
// and one server copy.
TEST(QrContactTrust, KeysAreTrustedOnlyFromAConfirmedCameraScan) {
  struct Case {
    const char* what;
    QrContactSource source;
    Stored stored;
    QString cardKey;
    bool answer;
    // What is stored afterwards.
    QString key;
    bool verified;
    const char* sourceAfter;
    // What the result and the server say.
    bool keySaved;
    // Set when a differing key was kept without a question to the user. The refused scan also
    // keeps kK1 but expects false here.
    bool differs;
    size_t serverCopies;
    size_t asked;
    // Fingerprint of the stored key that the scan would replace; nullopt when nothing was stored
    // or nobody was asked.
    std::optional<QString> replacedFingerprint;
  };
  // Computed by the same function as the dialog's value, so the comparison shows which key was
  // named, not that the fingerprint format is right.
  const QString fp1 = QrKeyConfirmation::groupedSha256(kK1);
  const std::vector<Case> cases = {
      {"a chat link with nothing stored keeps its key, unverified and not as qr", QrContactSource::chatLink,
       Stored::none, kK2, true, kK2, false, "local_contact", false, false, 0, 0, std::nullopt},
      {"a picture never moves a verified key", QrContactSource::image, Stored::k1Verified, kK2, true, kK1, true, "qr",
       false, true, 0, 0, std::nullopt},
      {"typed text never replaces an unverified key either", QrContactSource::typedId, Stored::k1Unverified, kK2, true,
       kK1, false, "server", false, true, 0, 0, std::nullopt},
      {"a link with the stored key changes nothing and warns of nothing", QrContactSource::chatLink, Stored::k1Verified,
       kK1, true, kK1, true, "qr", false, false, 0, 0, std::nullopt},
      {"a confirmed camera scan stores the key verified with a server copy", QrContactSource::cameraScan, Stored::none,
       kK2, true, kK2, true, "qr", true, false, 1, 1, std::nullopt},
      {"a confirmed camera scan replaces a differing key the dialog named", QrContactSource::cameraScan,
       Stored::k1Verified, kK2, true, kK2, true, "qr", true, false, 1, 1, fp1},
      {"a refused camera scan leaves the stored key and tells the server nothing", QrContactSource::cameraScan,
       Stored::k1Unverified, kK2, false, kK1, false, "server", false, false, 0, 1, fp1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QrFixture f;
    f.server.addContact("AB12CD", "CD34EF");  // listed, so the user id is known before the add
    if (c.stored != Stored::none) f.storeKey("CD34EF", kK1, c.stored == Stored::k1Verified);
    f.confirmation.answer = c.answer;

    const QRContactResult result = runTask(f.qr.addContactFromQR(QrFixture::card("CD34EF", c.cardKey), c.source));

    // Success speaks of the contact, not of the key: it holds even where the card's key was turned
    // down, which keySaved and storedKeyDiffers report.
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.contactExisted);
    EXPECT_EQ(result.keySaved, c.keySaved);
    EXPECT_EQ(result.storedKeyDiffers, c.differs);
    const auto stored = f.keyOf("CD34EF");
    // Each case ends with some key in the store, and the lines below dereference it. A failed
    // ASSERT leaves the whole test, so later cases do not run.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->publicKey, c.key);
    EXPECT_EQ(stored->isVerified, c.verified);
    EXPECT_EQ(stored->source, QString::fromLatin1(c.sourceAfter));
    const auto copies = f.server.encryptionContactsOf("AB12CD");
    // The count is checked first because the loop below checks nothing when the list is empty.
    ASSERT_EQ(copies.size(), c.serverCopies);
    for (const auto& copy : copies) {
      EXPECT_EQ(copy["source"], "qr");
      EXPECT_EQ(copy["public_key"], toStd(c.cardKey));
      // The flag tells whether a key was held before the scan: false for the first scan with
      // Stored::none, true when kK2 replaces kK1.
      EXPECT_EQ(copy["metadata"]["updated"], c.stored != Stored::none);
    }
    ASSERT_EQ(f.confirmation.asked.size(), c.asked);
    if (c.asked) {
      const auto& asked = f.confirmation.asked.front();
      EXPECT_EQ(asked.displayName, QStringLiteral("Carla"));
      EXPECT_EQ(asked.slotId, QStringLiteral("CD34EF"));
      EXPECT_EQ(asked.fingerprint, QrKeyConfirmation::groupedSha256(c.cardKey));
      EXPECT_EQ(asked.replacedFingerprint, c.replacedFingerprint);
    }
  }
}

// The stored RSA key and the card's are both kK1, so storedKeyDiffers and the change named in the
// dialog can only come from the identity key.
TEST(QrContactTrust, TheIdentityKeyFollowsTheSameRule) {
  struct Case {
    const char* what;
    QrContactSource source;
    std::optional<bool> storedVerified;  // I1 stored, verified or not; none: nothing stored
    QString identityAfter;
    bool verifiedAfter;
    bool differs;
    bool dialogNamesIdentity;
  };
  const std::vector<Case> cases = {
      {"a link stores an identity key only where none is", QrContactSource::chatLink, std::nullopt, kI2, false, false,
       false},
      {"a picture leaves a verified identity key", QrContactSource::image, true, kI1, true, true, false},
      {"a confirmed scan replaces it once the dialog named it", QrContactSource::cameraScan, true, kI2, true, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QrFixture f;
    f.server.addContact("AB12CD", "CD34EF");
    f.storeKey("CD34EF", kK1, true);
    // Tests that the optional has a value, not what the value is: a stored false would still seed
    // kI1, as unverified.
    if (c.storedVerified) f.storeIdentity("CD34EF", kI1, *c.storedVerified);
    const QRContactResult result = runTask(f.qr.addContactFromQR(QrFixture::card("CD34EF", kK1, kI2), c.source));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.storedKeyDiffers, c.differs);
    const auto identity = f.identityOf("CD34EF");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->identityPublicKey, c.identityAfter);
    EXPECT_EQ(identity->isVerified, c.verifiedAfter);
    if (!c.verifiedAfter) {
      EXPECT_NE(identity->source, QStringLiteral("qr"));
    }
    if (c.source == QrContactSource::cameraScan) {
      ASSERT_EQ(f.confirmation.asked.size(), 1u);
      EXPECT_EQ(f.confirmation.asked.front().replacesIdentityKey, c.dialogNamesIdentity);
      // True although the RSA key stays the same, so a changed identity key alone counts as a
      // change worth naming.
      EXPECT_TRUE(f.confirmation.asked.front().namesAChange());
    }
  }
}

// The card does carry kI2, but without an RSA key the identity key is not stored either, and even
// a camera scan brings up no confirmation. The contact itself is still added on the server.
TEST(QrContactTrust, ACardWithoutAnRsaKeyStoresNoKeyAtAll) {
  QrFixture f;
  QrEvents events;
  QRParsedData parsed = QrFixture::card("CD34EF", QString(), kI2);
  const QRContactResult result = runTask(f.qr.addContactFromQR(parsed, QrContactSource::cameraScan));
  // Compares the whole result, so a stray flag such as storedKeyDiffers would be noticed as well.
  EXPECT_EQ(result, QRContactResult::added(QStringLiteral("Carla")));
  EXPECT_FALSE(f.keyOf("CD34EF"));
  EXPECT_FALSE(f.identityOf("CD34EF"));
  EXPECT_TRUE(f.confirmation.asked.empty());
  EXPECT_TRUE(f.server.encryptionContactsOf("AB12CD").empty());
  EXPECT_TRUE(events.has("QR_SERVICE: No public key in QR"));
  EXPECT_EQ(f.server.contactsOf("AB12CD"), std::vector<QString>{QStringLiteral("CD34EF")});
}

// Not listed before the add, the contact's user id is learnt from the list after it, and a scan
// confirmed then is a new contact with a key.
TEST(QrContactTrust, AnIdUnknownBeforeTheAddIsLearntAfterIt) {
  QrFixture f;
  QrEvents events;
  const QRContactResult result =
      runTask(f.qr.addContactFromQR(QrFixture::card("CD34EF", kK2), QrContactSource::cameraScan));
  EXPECT_EQ(result, QRContactResult::newContactWithKey(QStringLiteral("Carla")));
  const auto stored = f.keyOf("CD34EF");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->publicKey, kK2);
  EXPECT_TRUE(stored->isVerified);
  // The two events together prove the path: the first lookup finds no user id, and the key is
  // saved only after the contact list was read again.
  EXPECT_TRUE(events.has("QR_SERVICE: No resolvable user_id"));
  EXPECT_TRUE(events.has("QR_SERVICE: Key saved after contacts fallback"));
  // The key is handled in a second pass after the add, yet the user is asked just once.
  EXPECT_EQ(f.confirmation.asked.size(), 1u);
}

// A store that cannot say what it holds is not written over by a key from a link.
TEST(QrContactTrust, AnUnreadableStoreTakesNoKey) {
  QrFixture f;
  f.server.addContact("AB12CD", "CD34EF");
  // Only reads are made to fail. A service that took the failed read for an empty place and wrote
  // anyway would leave kK2 behind for keyOf to find.
  f.memory.injectFailure(platform::MemorySecureStore::Operation::read, {-25308, "interaction not allowed"}, 100);
  QrEvents events;
  const QRContactResult result =
      runTask(f.qr.addContactFromQR(QrFixture::card("CD34EF", kK2), QrContactSource::chatLink));
  // Must come before keyOf: with reads still failing, an empty answer would say nothing about what
  // was written.
  f.memory.clearFailures();
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.keySaved);
  EXPECT_FALSE(f.keyOf("CD34EF"));
  EXPECT_TRUE(events.has("QR_SERVICE: Failed to save key locally"));
}

TEST(QrContactAdd, ServerAnswersGiveTheirResults) {
  struct Case {
    const char* what;
    tamrix::testing::FakeResponse answer;
    bool success;
    bool existed;
    const char* errorStart;
  };
  const std::vector<Case> cases = {
      {"a conflict is a contact that was there", tamrix::testing::FakeResponse::json(Json{{"detail", "Conflict"}}, 409),
       true, true, ""},
      {"a server error stops the add", tamrix::testing::FakeResponse::json(Json{{"detail", "boom"}}, 500), false, false,
       "Ошибка добавления контакта: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QrFixture f;
    // Sets the fake server's answer for the next POST to this path, which is the add itself.
    f.server.scriptNext("POST", "/api/v1/contacts", {c.answer});
    // The card has no key, so the outcome depends on the server's answer alone.
    const QRContactResult result =
        runTask(f.qr.addContactFromQR(QrFixture::card("CD34EF", QString()), QrContactSource::typedId));
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.contactExisted, c.existed);
    // A 409 ends as success with contactExisted set, while a 500 must give a message that begins
    // with the fixed text and contains the status code.
    if (!c.success) {
      ASSERT_TRUE(result.errorMessage);
      EXPECT_TRUE(result.errorMessage->startsWith(QString::fromUtf8(c.errorStart)))
          << result.errorMessage->toStdString();
      EXPECT_TRUE(result.errorMessage->contains(QStringLiteral("500"))) << result.errorMessage->toStdString();
    }
  }
}

// A raw slash would split the slot into two path segments and a raw question mark would start the
// query. Encoded, ab/c?d becomes ab%2Fc%3Fd and stays one segment.
TEST(QrContactAdd, TheLookupPathHoldsTheSlotAsOneSegment) {
  QrFixture f;
  QRParsedData parsed;
  parsed.slotId = QStringLiteral("ab/c?d");
  (void)runTask(f.qr.addContactFromQR(parsed, QrContactSource::chatLink));
  // Without this flag the test would pass even if no lookup request was sent at all.
  bool seen = false;
  for (const auto& request : f.service.requests())
    if (request.target.contains("/crypto-users/")) {
      seen = true;
      EXPECT_TRUE(request.target.endsWith("/crypto-users/ab%2Fc%3Fd")) << request.target.toStdString();
    }
  EXPECT_TRUE(seen);
}

// The forms treat the id differently. Plain text is trimmed and upper-cased, so "  abc123 " gives
// ABC123, and the old URL is upper-cased too, but a full card keeps abc123 as written. The old URL
// takes the two letters "ab", whereas the bare five characters ABC12 are refused.
TEST(QrContactParse, EachFormLogsWhatItWasReadAs) {
  ContactQRData card;
  card.userId = QStringLiteral("abc123");
  card.publicKey = kK1;
  // A fixed time keeps the card's text the same on each run. The card is still accepted, so
  // parsing does not reject it for its age.
  card.timestamp = QDateTime::fromMSecsSinceEpoch(0);
  struct Case {
    QString text;
    std::optional<QString> slot;
    const char* event;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("  abc123 "), QStringLiteral("ABC123"), "QR_SERVICE: Parsed as simple slot_id"},
      {QStringLiteral("tamrix://contact/ab"), QStringLiteral("AB"), "QR_SERVICE: Parsed as old URL format"},
      {card.toQRString(), QStringLiteral("abc123"), "QR_SERVICE: Parsed as ContactQRData"},
      {QStringLiteral("see XYZ789 here"), QStringLiteral("XYZ789"), "QR_SERVICE: Extracted slot_id from string"},
      {QStringLiteral("tamrix://contact?data=!!!"), std::nullopt, "QR_SERVICE: Parse error"},
      {QStringLiteral("ABC12"), std::nullopt, "QR_SERVICE: Parse error"},
      {QStringLiteral("tamrix://contact/"), std::nullopt, "QR_SERVICE: Parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // Created anew for each case, so the events seen belong to this text only.
    QrEvents events;
    const auto parsed = QRContactService::parseQRCode(c.text);
    EXPECT_EQ(parsed ? std::optional<QString>(parsed->slotId) : std::nullopt, c.slot);
    // At least the opening event and one outcome are expected; the ASSERT also protects front()
    // from an empty vector.
    ASSERT_GE(events.messages.size(), 2u);
    EXPECT_EQ(events.messages.front(), QStringLiteral("QR_SERVICE: Parsing QR"));
    EXPECT_TRUE(events.has(c.event));
  }
}

TEST(QrContactToasts, EachOutcomeHasItsToastAndANewKeyItsHintLater) {
  ManualClock clock;
  AppNotificationService toasts(clock);
  // showResultSnackBar is given no notification service, so the one under test is installed as the
  // global instance. It is a local object and must be taken out again before the test returns.
  AppNotificationService::setInstance(&toasts);
  struct Case {
    QRContactResult result;
    AppNotifyType type;
    QString text;
  };
  const std::vector<Case> cases = {
      {QRContactResult::error(QStringLiteral("x")), AppNotifyType::error, QStringLiteral("x")},
      {QRContactResult::keyUpdated(QStringLiteral("Carla")), AppNotifyType::success,
       QStringLiteral("🔄 Ключ контакта Carla обновлён и верифицирован")},
      {QRContactResult::alreadyExistsNoKey(QStringLiteral("Carla")), AppNotifyType::warning,
       QStringLiteral("Контакт Carla уже в списке")},
      {QRContactResult::added(QStringLiteral("Carla")), AppNotifyType::success,
       QStringLiteral("Контакт Carla добавлен")},
  };
  QObject context;
  for (const auto& c : cases) {
    QRContactService::showResultSnackBar(&context, c.result, clock);
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->type, c.type);
    EXPECT_EQ(toasts.current()->message, c.text);
    // Clears the toast so that the next one is shown at once instead of waiting behind it.
    toasts.dismissCurrent();
  }

  QRContactResult differing = QRContactResult::alreadyExistsNoKey(QStringLiteral("Carla"));
  // With this flag set a second toast follows the usual one: the plain "already in the list"
  // message is current and the warning about the differing key waits in the queue.
  differing.storedKeyDiffers = true;
  QRContactService::showResultSnackBar(&context, differing, clock);
  EXPECT_EQ(toasts.waitingCount(), 1);
  toasts.dismissCurrent();
  // The waiting toast does not have to appear within the dismiss call, so the event loop is run
  // until it does.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return toasts.current() != nullptr; }));
  EXPECT_EQ(toasts.current()->type, AppNotifyType::warning);
  EXPECT_EQ(toasts.current()->message, QRContactService::differingKeyWarning(QStringLiteral("Carla")));
  toasts.dismissCurrent();

  QRContactService::showResultSnackBar(&context, QRContactResult::newContactWithKey(QStringLiteral("Carla")), clock);
  EXPECT_EQ(toasts.current()->message, QStringLiteral("✅ Контакт Carla добавлен с E2E ключом"));
  toasts.dismissCurrent();
  // The clock may move only once the 4000 ms timer is armed. Advanced earlier, it would not count
  // towards the delay, and the hint would come later than the steps below expect.
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock, std::chrono::milliseconds(4000)));
  // Checks the limit from both sides: nothing at 3999 ms, the hint one millisecond later.
  clock.advance(std::chrono::milliseconds(3999));
  EXPECT_FALSE(toasts.current());
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return toasts.current() != nullptr; }));
  EXPECT_EQ(toasts.current()->message,
            QStringLiteral("Для полного E2E шифрования попросите контакт отсканировать ваш QR-код"));
  toasts.dismissCurrent();

  // Gone before the hint is due: no hint.
  {
    // Destroyed at the end of the block, after the timer was armed, so the timer comes due with
    // its context already gone.
    QObject gone;
    QRContactService::showResultSnackBar(&gone, QRContactResult::newContactWithKey(QStringLiteral("Carla")), clock);
    toasts.dismissCurrent();
    ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock, std::chrono::milliseconds(4000)));
  }
  clock.advance(std::chrono::milliseconds(4000));
  // Lets queued calls run first; otherwise the check below could pass merely because a late hint
  // had not been delivered yet.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_FALSE(toasts.current());
  toasts.dispose();
  AppNotificationService::setInstance(nullptr);
}

}  // namespace

}  // namespace qr_contact_service_test
