/*
 * These tests run the approving side of sign-in by QR code against fake servers inside the test.
 * The parse table checks the text of a code alone. The fixture tests open a session as a new
 * device would, hand its code to tryHandleQrLogin, and then look in three places: the questions
 * asked, the toasts shown and the requests that reached the server. The fixture's confirm and
 * shown flags steer the answers the handler gets, so a test sets them before the call.
 */
#include "services/account/qr_login_service.h"

#include "config/api_config.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_link_service.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_qr_session_server.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace qr_login_service_test {

using tamrix::Json;
using tamrix::QRLoginService;
using tamrix::QRLoginSessionData;
using tamrix::testing::FakeQrSessionServer;
using tamrix::testing::FakeService;
using tamrix::testing::runTask;

namespace {

// The text is taken by value, so it lives in the coroutine's frame and the literal's temporary
// QString may go before the task is awaited.
QCoro::Task<QString> value(QString text) { co_return text; }

// Each row pairs a text with its expected data, or nullopt when it must be refused. The two forms
// differ on an empty secret: the JSON form accepts it, the link form does not. A numeric
// session_id of 7 is read as the text "7".
TEST(QRLoginServiceParse, ReadsBothFormsOfASignInCode) {
  // The rows hold bare const char pointers, so this string needs a name that outlives the table.
  // Its 80 letters come back as 63 plus an ellipsis, 64 characters in all.
  const std::string longName = "tamrix://qr-login?session=s&secret=k&device=" + std::string(80, 'x');
  const struct {
    const char* text;
    std::optional<QRLoginSessionData> expected;
  } cases[] = {
      {R"({"type":"qr_login_session","session_id":"s1","secret":"k1"})", QRLoginSessionData{"s1", "k1", std::nullopt}},
      {R"({"type":"qr_login_session","session_id":7,"secret":"","server_base_url":"https://chat.example.org"})",
       QRLoginSessionData{"7", "", tamrix::ApiConfig::normalizePublicBaseUrl("https://chat.example.org")}},
      {R"({"type":"device_link","session_id":"s1","secret":"k1"})", std::nullopt},
      {"tamrix://qr-login?session_id=s2&secret=k2", QRLoginSessionData{"s2", "k2", std::nullopt}},
      // The asking device's name, as the code gives it: on one line, and long ones cut.
      {"tamrix://qr-login?session=s2&secret=k2&device=%D0%9D%D0%BE%D1%83%D1%82%0A%1B%5B2J",
       QRLoginSessionData{"s2", "k2", std::nullopt, QString::fromUtf8("Ноут [2J")}},
      {R"({"type":"qr_login_session","session_id":"s1","secret":"k1","device_label":"  "})",
       QRLoginSessionData{"s1", "k1", std::nullopt, std::nullopt}},
      {longName.c_str(), QRLoginSessionData{"s", "k", std::nullopt, QString(63, 'x') + QChar(0x2026)}},
      {"tamrix://qr-login?session=s2&secret=", std::nullopt},
      {"{tamrix://qr-login?session=s2&secret=k2}", std::nullopt},
      {"{", std::nullopt},
      {"   ", std::nullopt},
      {"https://example.org/qr-login?session=s&secret=k", std::nullopt},
  };
  // The text is printed on a mismatch, since the rows carry no other name.
  for (const auto& c : cases) EXPECT_EQ(QRLoginService::parse(c.text), c.expected) << c.text;
}

// Members are destroyed in reverse order, so handler goes before api, tokens, storage and prefs,
// which it was built on. Keep it declared after them.
class QRLoginServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The server has to be running before its baseUrl is read for the client below. A failed
    // assertion here also keeps the test body from running.
    ASSERT_TRUE(service.start());
    auth.install(service);
    qr.install(service);
    slot = auth.addAccount(QByteArray(32, '\x07'));
    prefs = tamrix::platform::Preferences::open(dir.path());
    tokens = std::make_unique<tamrix::TokenManager>(storage, *prefs);
    tamrix::ApiService::Options options;
    options.baseUrl = service.baseUrl();
    api = std::make_unique<tamrix::ApiService>(options);
    // The token belongs to slot, which is how the approval is later traced back to this account.
    api->setToken(auth.issueAccessToken(slot));
    // The values are plain placeholders such as "rsa_public_key_v1-value". They only have to be
    // present: taking one away makes the approval fail, as a later test shows.
    for (const char* key : {"ed25519_private_key", "ed25519_public_key", "rsa_private_key_v1", "rsa_public_key_v1"})
      runTask(storage.write(key, QString(key) + "-value"));
    runTask(storage.write("user_slot_id", slot));
    // The callbacks capture the fixture and read its flags when called, so one handler serves a
    // test that changes them between calls. Questions are recorded as "title|text", toasts with an
    // "ok:" or "error:" prefix.
    handler = std::make_unique<QRLoginService>(QRLoginService::Ports{
        *api, storage, *tokens, *prefs, [] { return value("dev-1"); }, [] { return value("Мой ноутбук"); },
        [this](QString title, QString text) {
          questions << title + "|" + text;
          return answer();
        },
        [this] { return shown; }, [this](const QString& text) { toasts << "ok:" + text; },
        [this](const QString& text) { toasts << "error:" + text; }});
  }
  QCoro::Task<bool> answer() {
    auto copied = confirm;
    co_return copied;
  }
  // A sign-in session opened by a device that is not signed in, as its code.
  std::pair<QString, QString> openSession(FakeService& at) {
    // A separate client without a token stands for the new device; using api here would open the
    // session as the signed-in account.
    tamrix::ApiService::Options options;
    options.baseUrl = at.baseUrl();
    tamrix::ApiService fresh(options);
    const Json reply = runTask(fresh.post("/auth/qr-session", Json{{"device_label", "Новый"}}));
    QUrlQuery query;
    query.addQueryItem("session", QString::fromStdString(reply["session_id"]));
    query.addQueryItem("secret", QString::fromStdString(reply["secret"]));
    query.addQueryItem("server", at.baseUrl());
    // This name differs from the device_label posted above, so a test can tell that the question
    // shows the name from the code.
    query.addQueryItem("device", "Новый ноутбук");
    return {QString::fromStdString(reply["session_id"]), "tamrix://qr-login?" + query.toString(QUrl::FullyEncoded)};
  }

  tamrix::testing::TempDir dir;
  FakeService service;
  tamrix::testing::FakeAuthServer auth;
  // Built on auth, so it must be declared after it.
  FakeQrSessionServer qr{auth};
  QString slot;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  std::unique_ptr<tamrix::TokenManager> tokens;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<QRLoginService> handler;
  bool confirm = true;
  bool shown = true;
  QStringList questions, toasts;
};

// Follows one approval from the code to the package the new device can open.
TEST_F(QRLoginServiceTest, ApprovesWithThePackageSealedForTheCodesSecret) {
  const auto [id, code] = openSession(service);
  EXPECT_TRUE(handler->recognises(code));
  EXPECT_TRUE(runTask(handler->tryHandleQrLogin(code)));
  EXPECT_EQ(toasts, QStringList{"ok:✅ Устройство подключено"});
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].startsWith("Подключить устройство?|"));
  // Another device asks to sign in here: the question names it and its server.
  EXPECT_TRUE(
      questions[0].contains("Другое устройство («Новый ноутбук») просит войти в этот аккаунт через сервер "
                            "127.0.0.1."))
      << questions[0].toStdString();

  const auto sent = service.requestsTo("/api/v1/auth/qr-session/approve");
  ASSERT_EQ(sent.size(), 1u);
  const Json body = *sent[0].json();
  // Keys are gathered in the order of the body, so an extra, missing or moved field fails the
  // comparison.
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "secret", "encrypted_package", "device_info"}));
  // This describes the approving device, with the id and name the two callbacks gave, not the
  // device named in the code.
  EXPECT_EQ(body["device_info"].dump(),
            R"({"deviceId":"dev-1","deviceName":"Мой ноутбук","deviceType":"macos","platform":"macos"})");
  const FakeQrSessionServer::Session* session = qr.session(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->approvedBy, slot);
  // The new device opens the package with the code's secret.
  tamrix::DeviceLinkService links(*api, storage, *tokens, *prefs);
  // Opening the package with the session's secret and finding the same slot inside shows that it
  // was sealed for this code and carries this account's storage.
  const Json package = links.decryptAccountPackage(session->encryptedPackage, session->secret);
  EXPECT_EQ(package["secure_storage"]["user_slot_id"], slot.toStdString());
}

// The result of tryHandleQrLogin tells whether the text was a sign-in code, not whether the
// sign-in went through: plain text gives false, while a declined, abandoned or foreign code gives
// true.
TEST_F(QRLoginServiceTest, SendsNothingWhenDeclinedGoneOrForeign) {
  const auto [id, code] = openSession(service);
  EXPECT_FALSE(runTask(handler->tryHandleQrLogin("no code")));
  EXPECT_TRUE(questions.isEmpty());
  confirm = false;
  EXPECT_TRUE(runTask(handler->tryHandleQrLogin(code)));
  // Consent is given again, so that only shown can stop the next attempt.
  confirm = true;
  shown = false;
  EXPECT_TRUE(runTask(handler->tryHandleQrLogin(code)));
  shown = true;
  EXPECT_TRUE(
      runTask(handler->tryHandleQrLogin("tamrix://qr-login?session=s&secret=k&server=https://evil.example.net")));
  // Only the foreign server is reported. Declining, or no longer being shown, ends without a
  // toast.
  EXPECT_EQ(toasts.size(), 1);
  EXPECT_TRUE(toasts.value(0).startsWith("error:"));
  EXPECT_TRUE(service.requestsTo("/api/v1/auth/qr-session/approve").empty());
  EXPECT_FALSE(qr.session(id)->status != "waiting");
}

TEST_F(QRLoginServiceTest, ReportsAUsedSessionAndOtherFailures) {
  const auto [id, code] = openSession(service);
  // The first approval uses the session up, so the same code meets a used session below.
  ASSERT_TRUE(runTask(handler->tryHandleQrLogin(code)));
  toasts.clear();
  ASSERT_TRUE(runTask(handler->tryHandleQrLogin(code)));
  EXPECT_EQ(toasts, QStringList{"error:QR-сессия уже использована. Обновите QR на втором устройстве."});
  toasts.clear();
  // The session is still a used one, yet the toast now names the missing key: the package is put
  // together before the server's answer can matter.
  runTask(storage.remove("rsa_public_key_v1"));
  ASSERT_TRUE(runTask(handler->tryHandleQrLogin(code)));
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_TRUE(toasts[0].startsWith("error:Ошибка подключения: ")) << toasts[0].toStdString();
  EXPECT_TRUE(toasts[0].contains("rsa_public_key_v1"));
}

// The code names a server other than the one api talks to, and the approval has to go there.
TEST_F(QRLoginServiceTest, SendsToAnotherManagedHost) {
  FakeService other;
  ASSERT_TRUE(other.start(0, QHostAddress(QStringLiteral("127.0.0.2"))));
  // Both hosts share one auth object, so the account added in SetUp is known to the second host
  // too.
  auth.install(other);
  FakeQrSessionServer otherQr{auth};
  otherQr.install(other);
  // ApiConfig is shared by the whole process, so its hosts and enabled list are kept here and put
  // back after the call. An ASSERT between the change and the restore could return early and leave
  // the loopback hosts to later tests.
  const tamrix::ServerHostSettings before = tamrix::ApiConfig::hosts();
  const QStringList enabled = tamrix::ApiConfig::enabledRoutingHosts();
  tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
  // Only the list of enabled hosts changes; the other two settings are passed back as they are.
  tamrix::ApiConfig::configureRuntimeRouting(tamrix::ApiConfig::automaticSelection(),
                                             tamrix::ApiConfig::fallbackAllowed(), {"127.0.0.1", "127.0.0.2"});
  const auto [id, code] = openSession(other);
  EXPECT_TRUE(runTask(handler->tryHandleQrLogin(code)));
  tamrix::ApiConfig::configure(before);
  tamrix::ApiConfig::configureRuntimeRouting(tamrix::ApiConfig::automaticSelection(),
                                             tamrix::ApiConfig::fallbackAllowed(), enabled);
  EXPECT_EQ(toasts, QStringList{"ok:✅ Устройство подключено"});
  EXPECT_EQ(other.requestsTo("/api/v1/auth/qr-session/approve").size(), 1u);
  EXPECT_TRUE(service.requestsTo("/api/v1/auth/qr-session/approve").empty());
}

}  // namespace

}  // namespace qr_login_service_test
