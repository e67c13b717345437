/*
 * Runs ApiService's device registration, share link and task comment calls against a loopback HTTP
 * service, checking both what they return and what they put on the wire. The fixture scripts
 * answers per route, runTask drives a client coroutine to its end, and the test then reads the
 * recorded requests back. Scripting a route again replaces its answer, while recorded requests
 * pile up until clearRequests. The register route has no answer until a test calls
 * registerAnswers.
 */
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "services/api/api_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ApiService;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;

namespace {

// Stands in for the encryption subsystem's signer.
class TestSigner : public tamrix::RepairKeySigner {
public:
  // The fields are joined in another order than the parameters: the public key goes before the
  // device id. With NUL between them, "ch", "dev1", "PUB", "17" become test-domain, ch, PUB, dev1,
  // 17.
  QString buildRepairKeyCanonicalMessage(const QString& challenge, const QString& deviceId, const QString& publicKey,
                                         const QString& userId) override {
    return QStringList{"test-domain", challenge, publicKey, deviceId, userId}.join(QChar(0));
  }
  // The signature is just the message in base64, so a test can decode it and see exactly what was
  // signed. The PEM text matters only when it is "broken", which plays a key that cannot be read.
  QString signRepairKeyMessageWithPrivateKey(const QString& message, const QString& pem) override {
    if (pem == "broken") throw tamrix::AppException("unreadable key");
    return QString::fromLatin1(message.toUtf8().toBase64());
  }
};

class EndpointsTest : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    // A failed start leaves SetUp at this line and gtest then skips the test body, so no test runs
    // with a null api.
    ASSERT_TRUE(service.start());
    api = std::make_unique<ApiService>(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, QString("tok"), &clock});
    api->setRepairKeySigner(std::make_shared<TestSigner>());
    service.onJson("GET", "/api/v1/encryption/devices/repair-challenge",
                   Json{{"challenge", "ch"}, {"challenge_id", "42"}});
    service.onJson("POST", "/api/v1/encryption/devices/repair-key", Json{{"ok", true}});
  }
  // ApiConfig is shared by the whole process, so the loopback hosts must not stay behind for later
  // tests.
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }
  void registerAnswers(const Json& body, int status) {
    service.onJson("POST", "/api/v1/encryption/devices/register", body, status);
  }
  // Body of the latest repair request, or nullopt if none was recorded since the last
  // clearRequests. Tests that dereference it directly rely on a repair having been sent.
  std::optional<Json> repairBody() const {
    const auto sent = service.requestsTo("/api/v1/encryption/devices/repair-key");
    if (sent.empty()) return std::nullopt;
    return sent.back().json();
  }

  tamrix::ManualClock clock;
  FakeService service;
  // Declared last so that it is destroyed first, while the clock it was given a pointer to still
  // exists.
  std::unique_ptr<ApiService> api;
};

TEST_F(EndpointsTest, KeyConflictRepairsOthersPassOn) {
  registerAnswers(Json{{"error", {{"message", "RSA_PUBLIC_KEY_MISMATCH: no silent overwrite"}}}}, 409);
  runTask(api->registerOrRepairEncryptionDevice("dev1", "Mac", "PUB"));
  ASSERT_TRUE(repairBody().has_value());
  // Comparing the dumped text pins the order of the keys too, which Json keeps as inserted.
  EXPECT_EQ(repairBody()->dump(), R"({"publicKey":"PUB","deviceId":"dev1","deviceName":"Mac","deviceType":"macos"})");
  // Without a private key there is nothing to sign, so no challenge is fetched.
  EXPECT_TRUE(service.requestsTo("/api/v1/encryption/devices/repair-challenge").empty());

  // Drops the successful repair above; otherwise repairBody() at the end would still find it.
  service.clearRequests();
  // Status and message must both fit: first a 409 that is not about the key, then a message about
  // the key under a 400. Neither may start a repair, and the caller gets the register error.
  registerAnswers(Json{{"error", {{"message", "device limit reached"}}}}, 409);
  EXPECT_THROW(runTask(api->registerOrRepairEncryptionDevice("dev1", "Mac", "PUB")), tamrix::ApiHttpException);
  registerAnswers(Json{{"error", {{"message", "rsa public key differs"}}}}, 400);
  EXPECT_THROW(runTask(api->registerOrRepairEncryptionDevice("dev1", "Mac", "PUB")), tamrix::ApiHttpException);
  EXPECT_FALSE(repairBody().has_value());
}

TEST_F(EndpointsTest, SignedRepairWithChallenge) {
  registerAnswers(Json{{"error", {{"message", "rsa_public_key_mismatch"}}}}, 409);
  // The user id is padded on purpose: the signed message below must hold "17" without the spaces.
  runTask(api->registerOrRepairEncryptionDevice("dev1", "Mac", "PUB", QString("PEM"), QString(" 17 ")));
  const auto challenge = service.requestsTo("/api/v1/encryption/devices/repair-challenge");
  ASSERT_EQ(challenge.size(), 1u);
  EXPECT_EQ(challenge[0].target, QByteArray("/api/v1/encryption/devices/repair-challenge?deviceId=dev1"));
  const Json body = *repairBody();
  QStringList keys;
  for (const auto& [key, value] : body.items()) keys.append(QString::fromStdString(key));
  EXPECT_EQ(keys, (QStringList{"publicKey", "deviceId", "deviceName", "deviceType", "protocol_version", "challenge_id",
                               "challenge", "signature_new"}));
  EXPECT_EQ(body["protocol_version"], 2);
  // Undoes TestSigner's base64 to get the canonical message back, which shows that the challenge
  // from the service and the trimmed user id were what got signed.
  const QByteArray signed_ =
      QByteArray::fromBase64(QByteArray::fromStdString(body["signature_new"].get<std::string>()));
  EXPECT_EQ(QString::fromUtf8(signed_), QStringList({"test-domain", "ch", "PUB", "dev1", "17"}).join(QChar(0)));
}

TEST_F(EndpointsTest, RepairFallsBackToTheUnsignedBody) {
  // Here the error is a bare string instead of an object with a message, and the text is Russian;
  // it must still count as a key conflict.
  registerAnswers(Json{{"error", "тихую перезапись ключа запрещено"}}, 409);
  // No user id: the challenge is asked, the body stays unsigned.
  runTask(api->registerOrRepairEncryptionDevice("dev1", "Mac", "PUB", QString("PEM"), std::nullopt));
  EXPECT_EQ(service.requestsTo("/api/v1/encryption/devices/repair-challenge").size(), 1u);
  EXPECT_FALSE(repairBody()->contains("signature_new"));
  // A key that cannot sign: unsigned too.
  runTask(api->registerOrRepairEncryptionDevice("dev1", "Mac", "PUB", QString("broken"), QString("17")));
  // Requests were not cleared in between, but repairBody() reads the last one, so this looks at
  // the second call's repair.
  EXPECT_FALSE(repairBody()->contains("signature_new"));
  // A failing repair is passed on.
  service.onJson("POST", "/api/v1/encryption/devices/repair-key", Json{{"error", "no"}}, 403);
  EXPECT_THROW(runTask(api->registerOrRepairEncryptionDevice("dev1", "Mac", "PUB")), tamrix::ApiHttpException);
}

TEST_F(EndpointsTest, ShareLinksNeverFail) {
  // One handler covers three outcomes: f1 gets a link, f2 gets a 200 whose link is null, and any
  // other id gets a 404. The last two must both come back as nullopt, not as an exception.
  service.on("POST", "/api/v1/files/*", [](const RecordedRequest& r) {
    if (r.path == "/api/v1/files/f1/create-share-link") return FakeResponse::json(Json{{"share_url", "https://s/x"}});
    if (r.path == "/api/v1/files/f2/create-share-link") return FakeResponse::json(Json{{"share_url", nullptr}});
    return FakeResponse::json(Json{{"detail", "Not Found"}}, 404);
  });
  EXPECT_EQ(runTask(api->createFileShareLink("f1")), "https://s/x");
  EXPECT_EQ(service.requests().back().json(), (Json{{"expires_hours", 1}}));
  EXPECT_EQ(service.requests().back().header("Authorization"), QByteArray("Bearer tok"));
  EXPECT_EQ(runTask(api->createFileShareLink("f2")), std::nullopt);
  EXPECT_EQ(runTask(api->createFileShareLink("missing")), std::nullopt);
  // An id is one path segment: it cannot climb to another endpoint.
  EXPECT_EQ(runTask(api->createFileShareLink("../../auth/x")), std::nullopt);
  // The raw target is compared because the slashes have to travel as %2F; a decoded path would
  // hide the difference.
  EXPECT_EQ(service.requests().back().target, QByteArray("/api/v1/files/..%2F..%2Fauth%2Fx/create-share-link"));
  // Escaping does not help with these two ids: dots are left as they are, as the target above
  // shows, and an empty id would leave an empty segment. They are refused before sending, which
  // the unchanged request count proves.
  const auto before = service.requests().size();
  EXPECT_EQ(runTask(api->createFileShareLink("..")), std::nullopt);
  EXPECT_EQ(runTask(api->createFileShareLink("")), std::nullopt);
  EXPECT_EQ(service.requests().size(), before);

  // A client whose host cannot be reached gives nullopt as well, so callers need no handler for
  // connection errors.
  ApiService offline(tamrix::ApiServiceOptions{"http://127.0.0.1:1", nullptr, std::nullopt, &clock});
  EXPECT_EQ(runTask(offline.createFileShareLink("f1")), std::nullopt);
}

TEST_F(EndpointsTest, TaskCommentsCarryTheOwnerRouting) {
  // The "*" method lets this one script answer both the reads and the later POST.
  service.onJson("*", "/api/v1/tasks/5/comments", Json{{"comments", Json::array()}});
  EXPECT_EQ(runTask(api->getTaskComments(5, std::nullopt)), (Json{{"comments", Json::array()}}));
  EXPECT_EQ(service.requests().back().target, QByteArray("/api/v1/tasks/5/comments"));

  // The first callback yields the query parameters for a read, the second returns the body to send
  // for a write. Both get the optional host and add nothing without one.
  api->setTaskOwnerRouting({[](const std::optional<QString>& host) -> std::optional<Json> {
                              if (!host) return std::nullopt;
                              return Json{{"owner_host", host->toStdString()}};
                            },
                            [](const Json& request, const std::optional<QString>& host) {
                              Json out = request;
                              if (host) out["owner_host"] = host->toStdString();
                              return out;
                            }});
  runTask(api->getTaskComments(5, QString("h.example")));
  EXPECT_EQ(service.requests().back().target, QByteArray("/api/v1/tasks/5/comments?owner_host=h.example"));
  runTask(api->addTaskComment(5, "hi", QString("h.example")));
  EXPECT_EQ(service.requests().back().json(), (Json{{"text", "hi"}, {"owner_host", "h.example"}}));

  // Valid JSON with status 200, but a list at the top level where an object is expected, so the
  // read throws.
  service.onJson("GET", "/api/v1/tasks/6/comments", Json::array());
  EXPECT_THROW(runTask(api->getTaskComments(6, std::nullopt)), tamrix::AppException);
}

}  // namespace
