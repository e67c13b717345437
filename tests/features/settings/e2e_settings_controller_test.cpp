/*
 * Drives E2eSettingsController through key generation, renewal and deletion, contact keys, the QR
 * card and the reminder about old keys. E2eFixture joins a fake server, an in-memory secure store,
 * a manual clock and a toast recorder, while ScreenAnswers plays the user who answers the dialogs.
 * The controller works asynchronously, so a test starts an action, waits until its toast, card or
 * question appears, and only then checks the device, the server and the controller state. Answers,
 * account slot and profile are read through callbacks, so a test can change them after the
 * controller exists. The fixture has to outlive the controllers made from it.
 */
#include "features/settings/e2e_settings_controller.h"

#include "../../services/contacts/contacts_fixture.h"
#include "features/settings/data/encryption_keys_api.h"
#include "services/account/device_id_helper.h"
#include "services/contacts/contact_qr_data.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/notifications/app_notification.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_chat_server.h"
#include "support/toast_recorder.h"

#include <gtest/gtest.h>

namespace e2e_settings_controller_test {

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::ContactsFixture;
using tamrix::testing::FakeChatServer;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {


// Takes its argument by value, so the coroutine frame holds its own copy. The dialog callbacks
// return this task instead of being coroutines themselves, so nothing depends on their captures
// once they have returned.
QCoro::Task<bool> answer(bool yes) { co_return yes; }

// The screen's answers, and what it was asked to show.
struct ScreenAnswers {
  bool confirm = true;
  E2eSettingsController::ReminderChoice reminder = E2eSettingsController::ReminderChoice::later;
  QStringList asked;
  std::vector<int> reminders;
  std::optional<std::pair<QString, QString>> qr;  // QR text, public key
  int progressShown = 0;
  int progressHidden = 0;

  E2eSettingsController::Ui ui() {
    E2eSettingsController::Ui ui;
    // The flag is read when the question is asked, not when the callbacks are built, so a test can
    // decline after the controller has been opened. Each question is also recorded, which shows
    // that the dialog really came up.
    ui.confirmRegeneration = [this] {
      asked << QStringLiteral("regenerate");
      return answer(confirm);
    };
    ui.confirmKeyDeletion = [this] {
      asked << QStringLiteral("delete keys");
      return answer(confirm);
    };
    ui.confirmContactDeletion = [this](QString label) {
      asked << QStringLiteral("delete ") + label;
      return answer(confirm);
    };
    ui.confirmDeleteAllMessages = [this] {
      asked << QStringLiteral("delete all");
      return answer(confirm);
    };
    ui.showDeletionProgress = [this] { ++progressShown; };
    ui.hideDeletionProgress = [this] { ++progressHidden; };
    ui.showOwnQr = [this](QString text, QString key) { qr = std::make_pair(text, key); };
    // Contains no co_await, so the age is recorded and the choice made in one go, without the
    // coroutine ever being suspended.
    ui.showReminder = [this](int age) -> QCoro::Task<E2eSettingsController::ReminderChoice> {
      reminders.push_back(age);
      auto copied = reminder;
      co_return copied;
    };
    return ui;
  }
};

// Tests create this as a local object rather than through TEST_F, so every table row and every
// block gets its own server, secure store, clock and toast list. Members are initialised in
// declaration order and several take earlier ones as arguments, so reordering them can break
// construction.
struct E2eFixture : ContactsFixture {
  FakeChatServer chats{auth};
  // The initialiser exists for its side effect: it registers the chat routes on the service while
  // the fixture is being constructed, after chats exists. The stored value only gives the lambda a
  // member to initialise.
  bool chatsInstalled = [this] {
    chats.install(service);
    return true;
  }();
  EncryptionService encryption{keyScope, e2eStore, prefs.get(), clock};
  ContactKeysService contactKeys{e2eStore};
  EncryptionKeysApi keysApi{*api};
  DeviceIdHelper deviceIds{*prefs,
                           {[] { return QStringLiteral("ThinkPad X1"); }, [] { return QStringLiteral("desk"); }}};
  tamrix::testing::ToastRecorder toasts{clock};
  ScreenAnswers screen;
  // Controllers reach slot and user through lambdas, so a later change takes effect on the next
  // action. The spaces around the name are deliberate input: the card test expects the trimmed
  // form.
  QString slot = QStringLiteral("AB12CD");
  std::optional<Json> user = Json{{"display_name", " Anna "}};
  // Left empty, it lets the controller generate a pair by its own means. A test that wants another
  // outcome must set it before make(), which passes it on with the other dependencies.
  std::function<QCoro::Task<QMap<QString, QString>>()> generatePair;

  // Returns a controller that has not been opened yet. The reminder tests need this, since they
  // have to steer the clock from the moment of opening.
  std::unique_ptr<E2eSettingsController> make() {
    E2eSettingsController::Deps deps{encryption, contactKeys, keys.get(), &keysApi, &deviceIds, *prefs, clock,
                                     [this] { return slot; }, [this] { return user; }, generatePair};
    return std::make_unique<E2eSettingsController>(std::move(deps), screen.ui());
  }
  // Opened and loaded.
  std::unique_ptr<E2eSettingsController> open() {
    auto controller = make();
    controller->open();
    // EXPECT is used because the function returns a value, and googletest's ASSERT macros work
    // only in functions returning void. After a timeout the controller is still returned and the
    // test goes on as failed.
    EXPECT_TRUE(waitUntil([&] { return !controller->state().loading; }));
    return controller;
  }
  // Writes a pair straight through the encryption service, without the controller or its dialogs.
  // A second call moves the former private key into the history, which the deletion test relies
  // on.
  QString storedPair() {
    const QMap<QString, QString> pair = runTask(encryption.generateRSAKeyPair());
    runTask(encryption.savePrivateKey(pair.value(QStringLiteral("privateKey"))));
    runTask(encryption.savePublicKey(pair.value(QStringLiteral("publicKey"))));
    return pair.value(QStringLiteral("publicKey"));
  }
  std::optional<QString> item(const char* name) { return secureItem(QLatin1String(name)); }
  // Requests in arrival order, as "METHOD path".
  QStringList requestLine() const {
    // Keeps only the encryption routes, so other traffic cannot disturb comparisons by position.
    // mid(7) cuts off "/api/v1", so "/api/v1/encryption/keys" requested with DELETE becomes
    // "DELETE /encryption/keys".
    QStringList lines;
    for (const auto& request : service.requests())
      if (request.path.startsWith(QLatin1String("/api/v1/encryption")))
        lines << request.method + QLatin1Char(' ') + request.path.mid(7);
    return lines;
  }
};

// Every record carries the same fixed public key. Version and source keep their defaults unless
// the test sets them afterwards.
ContactPublicKey record(int64_t id, std::optional<QString> name, std::optional<QString> email) {
  ContactPublicKey key;
  key.userId = id;
  key.publicKey = QStringLiteral("RSA-PUBLIC:v1:01:02");
  key.name = std::move(name);
  key.email = std::move(email);
  return key;
}

}  // namespace

TEST(E2eSettingsContacts, TheServersListIsReadEntryByEntry) {
  // Of the five entries two survive. User id 0, an absent key and an empty key are each skipped
  // without an error. The text "7" is read as 7 and 8.9 is cut to 8, while the unusable
  // key_version "x" falls back to version 1.
  const Json answer = {
      {"contacts",
       Json::array({Json{{"user_id", 0}, {"public_key", "K0"}},
                    Json{{"user_id", 5}},
                    Json{{"user_id", 6}, {"public_key", ""}},
                    Json{{"user_id", "7"}, {"public_key", "K7"}, {"version", 4}, {"name", "Carla"}},
                    Json{{"user_id", 8.9}, {"public_key", "K8"}, {"key_version", "x"}, {"source", "qr"},
                         {"user_email", "d@x"}, {"created_at", "2024-05-01T10:00:00Z"}}})}};
  const auto records = E2eSettingsController::parseServerContacts(answer);
  // ASSERT protects the indexing below, which would run past the end of a shorter list.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].userId, 7);
  EXPECT_EQ(records[0].version, 4);
  EXPECT_EQ(records[0].source, QStringLiteral("server"));
  EXPECT_EQ(records[0].name, QStringLiteral("Carla"));
  EXPECT_EQ(records[1].userId, 8);
  EXPECT_EQ(records[1].version, 1);
  EXPECT_EQ(records[1].email, QStringLiteral("d@x"));
  // The entry has only created_at, so that date must serve as the update time.
  ASSERT_TRUE(records[1].updatedAt);
  // A key the server lists is the server's, whatever it says: never trusted as a scanned one.
  EXPECT_EQ(records[1].source, QStringLiteral("server"));
  EXPECT_FALSE(records[1].isVerified || records[1].isMutualQrVerified || records[1].isRemoteTrusted);

  struct Shape {
    const char* what;
    Json answer;
    size_t count;
  };
  // The list is taken from contacts if that is an array, otherwise from data. A bare array at the
  // top level gives an empty result rather than an exception.
  const std::vector<Shape> shapes = {
      {"data instead of contacts", Json{{"data", Json::array({Json{{"user_id", 3}, {"public_key", "K"}}})}}, 1},
      {"contacts that is no list falls to data",
       Json{{"contacts", "x"}, {"data", Json::array({Json{{"user_id", 3}, {"public_key", "K"}}})}}, 1},
      {"a list answer", Json::array({Json{{"user_id", 3}, {"public_key", "K"}}}), 0},
      {"neither member", Json{{"items", Json::array()}}, 0},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(E2eSettingsController::parseServerContacts(s.answer).size(), s.count);
  }
  // Wrong types are treated more strictly than absent values: a number in place of an entry, or a
  // numeric public_key, throws and yields no list at all. An entry with no key, by contrast, is
  // just skipped.
  EXPECT_THROW(E2eSettingsController::parseServerContacts(Json{{"contacts", Json::array({1})}}), std::exception);
  EXPECT_THROW(E2eSettingsController::parseServerContacts(
                   Json{{"contacts", Json::array({Json{{"user_id", 3}, {"public_key", 5}}})}}),
               std::exception);
}

TEST(E2eSettingsContacts, RowsNameTheirContact) {
  struct Case {
    ContactPublicKey key;
    const char* title;
    const char* letter;
  };
  // The title is the name, then the e-mail, then a fixed word. A name of three spaces still counts
  // as a name and is shown unchanged, but it offers no letter, so the avatar falls back to a
  // question mark.
  const std::vector<Case> cases = {
      {record(1, QStringLiteral("anna"), QStringLiteral("a@x")), "anna", "A"},
      {record(2, std::nullopt, QStringLiteral("bob@x")), "bob@x", "B"},
      {record(3, std::nullopt, std::nullopt), "Контакт", "К"},
      {record(4, QStringLiteral("   "), std::nullopt), "   ", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(E2eSettingsController::contactTitle(c.key), QString::fromUtf8(c.title));
    EXPECT_EQ(E2eSettingsController::avatarLetter(c.key), QString::fromUtf8(c.letter));
  }
  ContactPublicKey key = record(42, std::nullopt, std::nullopt);
  key.version = 3;
  key.source = QStringLiteral("qr");
  // The source is shown in capitals, so "qr" becomes "QR" next to the id and the version.
  EXPECT_EQ(E2eSettingsController::contactSubtitle(key), QStringLiteral("ID: 42 · v3 · QR"));
}

TEST(E2eSettingsContacts, TheDeviceListsItsRecordsWhateverTheServerAnswers) {
  struct Case {
    const char* what;
    std::optional<FakeResponse> answer;
    std::vector<int64_t> listed;
  };
  // The first row has no scripted answer, so the fake server replies from its own accounts and the
  // contact's key is added. In the other three rows loading still completes and the device's own
  // record remains listed.
  const std::vector<Case> cases = {
      {"the contacts' registered keys merge in", std::nullopt, {1, 2}},
      {"a list-shaped answer merges nothing", FakeResponse::json(Json::array({Json{{"user_id", 9}, {"public_key", "K"}}})),
       {1}},
      {"a broken entry drops the whole list", FakeResponse::json(Json{{"contacts", Json::array({7})}}), {1}},
      {"an unreachable server", FakeResponse::json(Json{{"detail", "boom"}}, 500), {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    E2eFixture f;
    // User 1's key is on the device; CD34EF (listed as 2 below) is a contact with a registered key.
    runTask(f.contactKeys.saveContactPublicKey(record(1, QStringLiteral("Local"), std::nullopt)));
    f.server.addContact(QStringLiteral("AB12CD"), QStringLiteral("CD34EF"));
    auto* contact = f.auth.account(QStringLiteral("CD34EF"));
    // Gives the contact a registered key on the server only. It can therefore reach the list
    // through the server's answer but not from the device.
    contact->encryptionKeys[QStringLiteral("dev")] = QStringLiteral("RSA-PUBLIC:v1:0a:0b");
    contact->latestEncryptionDevice = QStringLiteral("dev");
    // Scripted before open(), because opening is what requests the list.
    if (c.answer) f.server.scriptNext("GET", "/api/v1/encryption/contacts", {*c.answer});

    auto controller = f.open();
    std::vector<int64_t> listed;
    // The fake server assigns the contact's id, so it is mapped to 2 here and the table can use
    // fixed numbers.
    for (const auto& key : controller->state().contactKeys) listed.push_back(key.userId == contact->userId ? 2 : key.userId);
    EXPECT_EQ(listed, c.listed);
    // Stored contact keys do not count as the user's own: without an own pair, keysPresent stays
    // false.
    EXPECT_FALSE(controller->state().keysPresent);
  }
}

TEST(E2eSettingsKeys, RegenerationKeepsTheOldPairUntilTheNewOneIsStored) {
  {
    SCOPED_TRACE("the archive cannot be written");
    E2eFixture f;
    const QString old = f.storedPair();
    const auto oldPrivate = f.item(EncryptionService::kPrivateKeyItem);
    auto controller = f.open();
    f.service.clearRequests();
    // Injected after open(), so storing the first pair and loading the screen are unaffected and
    // only writes made by the renewal fail. It is cleared again before the items are compared.
    f.memory.injectFailure(platform::MemorySecureStore::Operation::write, {-25308, "interaction not allowed"}, 1000);
    controller->regenerateKeys();
    // Both conditions are awaited, because a toast alone does not prove that the controller has
    // finished its work.
    ASSERT_TRUE(waitUntil([&] { return f.toasts.all().size() == 1 && !controller->state().loading; }));
    f.memory.clearFailures();
    EXPECT_TRUE(f.toasts.all().front().startsWith(QStringLiteral("❌ Ошибка: ")));
    // The user sees the message itself, without the exception prefix.
    EXPECT_FALSE(f.toasts.all().front().contains(QStringLiteral("Exception:")));
    EXPECT_EQ(f.item(EncryptionService::kPrivateKeyItem), oldPrivate);
    EXPECT_EQ(f.item(EncryptionService::kPublicKeyItem), old);
    // The server still knows the old key: nothing was deleted there.
    EXPECT_TRUE(f.requestLine().isEmpty());
  }
  {
    SCOPED_TRACE("a full renewal");
    E2eFixture f;
    // A fixed time lets the stored generation date be compared exactly at the end of the block.
    f.clock.setNow(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    f.storedPair();
    const auto oldPrivate = f.item(EncryptionService::kPrivateKeyItem);
    auto controller = f.open();
    // Drops the requests made while opening, so the first recorded line belongs to the renewal.
    f.service.clearRequests();
    controller->regenerateKeys();
    ASSERT_TRUE(waitUntil([&] { return !f.toasts.all().isEmpty() && !controller->state().loading; }));
    EXPECT_EQ(f.toasts.all(), QStringList{QStringLiteral("✅ Новые ключи созданы! Обменяйтесь QR с контактами")});
    EXPECT_EQ(f.screen.asked, QStringList{QStringLiteral("regenerate")});
    // The replaced key is in the history, so messages wrapped for it stay readable.
    const auto archived = f.item("rsa_private_key_history_0");
    ASSERT_TRUE(archived);
    // Compared as a suffix, so whatever the history entry stores ahead of the key does not matter
    // here.
    EXPECT_TRUE(archived->endsWith(*oldPrivate));
    EXPECT_NE(f.item(EncryptionService::kPrivateKeyItem), oldPrivate);
    EXPECT_EQ(controller->state().ownPublicKey, f.item(EncryptionService::kPublicKeyItem));
    // The server forgets the old keys only after the new pair is stored, then learns the new one.
    const QStringList lines = f.requestLine();
    // At least two requests are required before the first two are indexed. Their order matters:
    // deleting after registering would remove the new key as well.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("DELETE /encryption/keys"));
    EXPECT_EQ(lines[1], QStringLiteral("POST /encryption/devices/register"));
    const auto* account = f.auth.account(QStringLiteral("AB12CD"));
    ASSERT_EQ(account->encryptionKeys.size(), 1u);
    EXPECT_EQ(account->encryptionKeys.begin()->second, *controller->state().ownPublicKey);
    const auto date = f.prefs->getString(QLatin1String(E2eSettingsController::kLastKeyGenerationDate));
    ASSERT_TRUE(date);
    // The stored text is parsed as local time, so the clock's UTC value is converted before the
    // comparison.
    EXPECT_EQ(QDateTime::fromString(*date, Qt::ISODateWithMs), f.clock.nowUtc().toLocalTime());
  }
  {
    SCOPED_TRACE("declined");
    E2eFixture f;
    f.storedPair();
    auto controller = f.open();
    f.screen.confirm = false;
    const auto before = f.item(EncryptionService::kPrivateKeyItem);
    controller->regenerateKeys();
    // A declined renewal is awaited through the recorded question. After that the private key must
    // be unchanged and the loading state must not be left on.
    ASSERT_TRUE(waitUntil([&] { return !f.screen.asked.isEmpty(); }));
    EXPECT_EQ(f.item(EncryptionService::kPrivateKeyItem), before);
    EXPECT_FALSE(controller->state().loading);
  }
}

TEST(E2eSettingsKeys, DeletingTheOwnKeysTakesTheirHistoryToo) {
  struct Case {
    const char* what;
    std::optional<FakeResponse> serverAnswer;
    bool reportedDone;
  };
  const std::vector<Case> cases = {
      {"the server forgets them", std::nullopt, true},
      {"the server fails, the device deletes anyway and says so", FakeResponse::json(Json{{"detail", "boom"}}, 500),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    E2eFixture f;
    f.storedPair();
    // The history entry exists only because of this second call. Without it, the checks below
    // could not show that deletion clears replaced keys too.
    f.storedPair();  // the first pair went into the history
    ASSERT_TRUE(f.item("rsa_private_key_history_0"));
    auto controller = f.open();
    ASSERT_TRUE(controller->state().keysPresent);
    // The scripted failure changes only the message. Local deletion goes ahead regardless, unlike
    // the deletion of a contact's key, which stops when the server refuses.
    if (c.serverAnswer) f.server.scriptNext("DELETE", "/api/v1/encryption/keys", {*c.serverAnswer});
    controller->deleteKeys();
    ASSERT_TRUE(waitUntil([&] { return !f.toasts.all().isEmpty() && !controller->state().loading; }));
    ASSERT_EQ(f.toasts.all().size(), 1);
    if (c.reportedDone) {
      EXPECT_EQ(f.toasts.all().front(), QStringLiteral("✅ Ключи удалены"));
    } else {
      EXPECT_TRUE(f.toasts.all().front().startsWith(QStringLiteral("❌ Не удалось удалить ключи на сервере: ")))
          << f.toasts.all().front().toStdString();
    }
    EXPECT_FALSE(controller->state().keysPresent);
    for (const char* name : {EncryptionService::kPrivateKeyItem, EncryptionService::kPublicKeyItem,
                             "rsa_private_key_history_0", EncryptionService::kHistoryCountItem})
      EXPECT_FALSE(f.item(name)) << name;
    // Asks the encryption service as well as the raw items, so a private key that is still
    // readable by another route would be noticed.
    EXPECT_TRUE(runTask(f.encryption.getAllPrivateKeys()).isEmpty());
    // One request in both rows: a failed server deletion is reported, not repeated.
    EXPECT_EQ(f.service.countOf("DELETE", "/api/v1/encryption/keys"), 1);
  }
}

TEST(E2eSettingsKeys, AQuickStartShowsTheCardOnlyAfterAGeneration) {
  {
    SCOPED_TRACE("generation fails");
    E2eFixture f;
    f.generatePair = []() -> QCoro::Task<QMap<QString, QString>> {
      throw AppException(QStringLiteral("no entropy"));
      // Never reached, but it makes the lambda a coroutine. The exception is then stored in the
      // task and surfaces where the controller awaits it, not at the call itself.
      co_return {};
    };
    auto controller = f.open();
    controller->quickStart();
    ASSERT_TRUE(waitUntil([&] { return !f.toasts.all().isEmpty() && !controller->state().loading; }));
    // Comparing the whole list also proves that no success message was shown alongside the error.
    EXPECT_EQ(f.toasts.all(), QStringList{QStringLiteral("❌ Ошибка: no entropy")});
    EXPECT_FALSE(f.screen.qr);
    EXPECT_FALSE(controller->state().keysPresent);
  }
  {
    SCOPED_TRACE("generation succeeds");
    E2eFixture f;
    auto controller = f.open();
    controller->quickStart();
    ASSERT_TRUE(waitUntil([&] { return f.screen.qr.has_value(); }));
    // The wait above ends when the card appears, so the success toast must have been shown before
    // it.
    EXPECT_EQ(f.toasts.all().front(), QStringLiteral("✅ Ключи сгенерированы успешно"));
    EXPECT_TRUE(controller->state().keysPresent);
    // Quick start also registers the new key: the account on the server now holds exactly one.
    EXPECT_EQ(f.auth.account(QStringLiteral("AB12CD"))->encryptionKeys.size(), 1u);
  }
}

TEST(E2eSettingsCard, TheOwnCardCarriesTheKeysAndTheName) {
  E2eFixture f;
  const QString publicKey = f.storedPair();
  // The identity key comes from a different service than the RSA pair. It is read before the card
  // is made, so the card must carry the existing identity.
  const auto identity = runTask(f.keys->getPublicKeyBase64());
  auto controller = f.open();
  controller->showMyQrCode();
  ASSERT_TRUE(waitUntil([&] { return f.screen.qr.has_value(); }));
  EXPECT_EQ(f.screen.qr->second, publicKey);
  // Parsing the text back checks the card as a receiving device would read it, independent of
  // field order.
  const ContactQRData card = ContactQRData::fromQRString(f.screen.qr->first);
  EXPECT_EQ(card.userId, QStringLiteral("AB12CD"));
  EXPECT_EQ(card.publicKey, publicKey);
  EXPECT_EQ(card.displayName, QStringLiteral("Anna"));
  EXPECT_EQ(card.deviceId, runTask(f.deviceIds.getDeviceId()));
  EXPECT_EQ(card.identityPublicKey, identity);

  // Clearing the earlier card lets the final check prove that the second attempt showed none. A
  // slot of only spaces counts as no ID.
  f.screen.qr.reset();
  f.slot = QStringLiteral("  ");
  controller->showMyQrCode();
  ASSERT_TRUE(waitUntil([&] { return !f.toasts.all().isEmpty(); }));
  EXPECT_EQ(f.toasts.all().back(), QStringLiteral("Не удалось определить ваш Tamrix ID для QR-кода"));
  EXPECT_FALSE(f.screen.qr);
}

TEST(E2eSettingsServer, DeletionsReachTheServerFirst) {
  {
    SCOPED_TRACE("a contact's key, server unreachable");
    E2eFixture f;
    f.storedPair();
    runTask(f.contactKeys.saveContactPublicKey(record(7, QStringLiteral("Carla"), std::nullopt)));
    auto controller = f.open();
    // Refuses the next deletion of contact 7. The local record must then survive, in the store and
    // in the displayed list, so that device and server do not drift apart.
    f.server.scriptNext("DELETE", "/api/v1/encryption/contacts/7", {FakeResponse::json(Json{{"detail", "down"}}, 503)});
    controller->deleteContact(controller->state().contactKeys.front());
    ASSERT_TRUE(waitUntil([&] { return !f.toasts.all().isEmpty(); }));
    EXPECT_EQ(f.screen.asked, QStringList{QStringLiteral("delete Carla")});
    EXPECT_TRUE(f.toasts.all().front().startsWith(QStringLiteral("❌ Ошибка: ")));
    EXPECT_TRUE(runTask(f.contactKeys.getContactPublicKey(7)));
    EXPECT_EQ(controller->state().contactKeys.size(), 1u);
  }
  {
    SCOPED_TRACE("a contact's key, accepted; labelled by id without name or e-mail");
    E2eFixture f;
    f.storedPair();
    runTask(f.contactKeys.saveContactPublicKey(record(7, std::nullopt, std::nullopt)));
    auto controller = f.open();
    controller->deleteContact(controller->state().contactKeys.front());
    // Waits for the list as well as the toast, since the row need not vanish at the same moment
    // the message appears. With neither name nor e-mail, the message names the contact by id.
    ASSERT_TRUE(waitUntil([&] { return !f.toasts.all().isEmpty() && controller->state().contactKeys.empty(); }));
    EXPECT_EQ(f.toasts.all().front(), QStringLiteral("✅ Ключ 7 удален"));
    EXPECT_FALSE(runTask(f.contactKeys.getContactPublicKey(7)));
    EXPECT_EQ(f.service.countOf("DELETE", "/api/v1/encryption/contacts/7"), 1);
  }
  {
    SCOPED_TRACE("every conversation");
    E2eFixture f;
    // One direct chat receives two messages from the user and one from the contact. The reported
    // count of 2 shows that only the user's own messages are deleted.
    const int64_t chat = f.chats.createChat(QStringLiteral("AB12CD"), {QStringLiteral("CD34EF")}, QStringLiteral("direct"));
    f.chats.addMessage(chat, QStringLiteral("AB12CD"), Json{{"content", "a"}});
    f.chats.addMessage(chat, QStringLiteral("AB12CD"), Json{{"content", "b"}});
    f.chats.addMessage(chat, QStringLiteral("CD34EF"), Json{{"content", "c"}});
    f.storedPair();
    auto controller = f.open();
    controller->deleteAllMessages();
    ASSERT_TRUE(waitUntil([&] { return !f.toasts.all().isEmpty(); }));
    EXPECT_EQ(f.toasts.all().front(), QStringLiteral("✅ Удалено сообщений: 2"));
    // The progress display must be taken down as often as it is put up, or it would remain over
    // the screen.
    EXPECT_EQ(f.screen.progressShown, 1);
    EXPECT_EQ(f.screen.progressHidden, 1);
    // Keys stay.
    EXPECT_TRUE(f.item(EncryptionService::kPrivateKeyItem));

    // Replaces the route with an answer that carries no count. One message from the user exists by
    // then, yet 0 is reported, so the number comes from the server's answer and defaults to zero.
    f.service.onJson("DELETE", "/api/v1/encryption/messages", Json{{"ok", true}});
    f.chats.addMessage(chat, QStringLiteral("AB12CD"), Json{{"content", "d"}});
    controller->deleteAllMessages();
    ASSERT_TRUE(waitUntil([&] { return f.toasts.all().size() == 2; }));
    EXPECT_EQ(f.toasts.all().back(), QStringLiteral("✅ Удалено сообщений: 0"));
  }
}

TEST(E2eSettingsReminder, ThirtyDaysOldKeysAreRemindedTwoSecondsAfterOpening) {
  const QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
  struct Case {
    const char* what;
    std::optional<QDateTime> generated;
    bool closeEarly;
    std::vector<int> reminders;
  };
  // Age is counted in whole days: 29 days and 23 hours is still 29 and stays silent, while exactly
  // 30 triggers the reminder. The callback receives the real age, such as 45, not the threshold.
  const std::vector<Case> cases = {
      {"no date stored", std::nullopt, false, {}},
      {"29 days 23 hours", now.addDays(-29).addSecs(-23 * 3600), false, {}},
      {"30 days", now.addDays(-30), false, {30}},
      {"45 days", now.addDays(-45), false, {45}},
      {"30 days, closed within the 2 s", now.addDays(-30), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    E2eFixture f;
    f.clock.setNow(now.toUTC());
    // The date is written as local time, the same form a renewal stores. Without a stored date
    // there is no age to judge and no reminder appears.
    if (c.generated)
      f.prefs->setString(QLatin1String(E2eSettingsController::kLastKeyGenerationDate),
                         c.generated->toString(Qt::ISODateWithMs));
    auto controller = f.make();
    controller->open();
    // One millisecond short of the delay, so nothing may be shown yet. The later 1 ms step brings
    // the total to exactly 2000 ms, and processEvents() lets the work that has become due run each
    // time.
    f.clock.advance(1999ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.screen.reminders.empty());
    // Destroying the controller during the delay must cancel the pending reminder. The remaining
    // millisecond then passes with no controller left to call back into.
    if (c.closeEarly) controller.reset();
    f.clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.screen.reminders, c.reminders);
  }
}

TEST(E2eSettingsReminder, PostponingRemindsAgainSevenDaysLater) {
  E2eFixture f;
  const QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
  f.clock.setNow(now.toUTC());
  f.prefs->setString(QLatin1String(E2eSettingsController::kLastKeyGenerationDate),
                     now.addDays(-40).toString(Qt::ISODateWithMs));
  f.screen.reminder = E2eSettingsController::ReminderChoice::postpone;
  {
    // The inner block destroys this controller before the clock jumps ahead, so later reminders
    // can come only from the newly made ones.
    auto controller = f.make();
    controller->open();
    f.clock.advance(2000ms);
    ASSERT_TRUE(waitUntil([&] { return f.toasts.all().contains(QStringLiteral("Напомним через 7 дней")); }));
  }
  EXPECT_EQ(f.screen.reminders, std::vector<int>{40});
  const QDateTime postponedAt = f.clock.nowUtc();
  // Postponing moves the stored generation date instead of keeping a separate deadline. Seven days
  // later the age is 30, not 47, so the date now lies 23 days before the postponement: 23 + 6 = 29
  // is silent, 23 + 7 = 30 reminds. The list keeps growing across controllers, hence {40, 30}.
  for (const auto& [days, expected] : std::vector<std::pair<int, std::vector<int>>>{{6, {40}}, {7, {40, 30}}}) {
    SCOPED_TRACE(days);
    f.clock.setNow(postponedAt.addDays(days));
    // Answering "later" keeps these controllers from postponing again.
    f.screen.reminder = E2eSettingsController::ReminderChoice::later;
    auto controller = f.make();
    controller->open();
    f.clock.advance(2000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.screen.reminders, expected);
  }
}

}  // namespace e2e_settings_controller_test
