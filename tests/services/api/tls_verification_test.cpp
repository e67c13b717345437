/*
 * Lets ApiService post to a local TLS server whose certificate no authority has signed, and
 * expects the call to end in the offline exception after a handshake has begun. The certificate
 * comes from the openssl command, which must be on the path. Host settings are set through a
 * static call before the service is built, and replaced by default ones at the end.
 */
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "services/api/api_service.h"
#include "support/event_loop.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <gtest/gtest.h>

namespace {

// A TLS server with a self-signed certificate made at test time: the client must refuse it, also
// when it stands at the address of a managed host.
TEST(TlsVerification, SelfSignedCertificateIsRefused) {
  tamrix::testing::TempDir dir;
  const QString key = dir.file("key.pem"), cert = dir.file("cert.pem");
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_TRUE(openssl.waitForFinished(30000));
  ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  QFile keyFile(key), certFile(cert);
  ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));

  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(QSslCertificate(certFile.readAll()));
  config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
  QSslServer server;
  server.setSslConfiguration(config);
  // Port 0 lets the system pick a free port; serverPort() then supplies it for the base URL.
  ASSERT_TRUE(server.listen(QHostAddress("127.0.0.1"), 0));
  int handshakes = 0;
  QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&](QSslSocket*) { ++handshakes; });

  tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
  tamrix::ManualClock clock;
  tamrix::ApiService api(tamrix::ApiServiceOptions{QString("https://127.0.0.1:%1").arg(server.serverPort()), nullptr,
                                                   std::nullopt, &clock});
  tamrix::ApiPostOptions options;
  options.baseUrlOverride = api.baseUrl();  // this host only, no retry
  EXPECT_THROW(tamrix::testing::runTask(api.post("/x", tamrix::Json::object(), options)),
               tamrix::ApiServiceOfflineException);
  // A server that was never reached would also look offline. The counter shows that TLS was
  // started, so the exception is not just a failed connection.
  EXPECT_GE(handshakes, 1);
  tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
}

}  // namespace
