#include "support/dev_routes.h"
#include "support/fake_call_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_file_server.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"
#include "support/fake_turn_credentials.h"
#include "support/fake_update_feed.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>

// The loopback service as a program of its own, so a person can run the client against it.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("tamrix-dev-service");
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption portOption({"p", "port"}, "Port on 127.0.0.1 (0 picks a free one).", "port", "8787");
  parser.addOption(portOption);
  QCommandLineOption quicPortOption(
      "quic-port", "UDP port of the QUIC listener: HTTP over QUIC and the call relay (0 picks a free one).", "port",
      "4433");
  parser.addOption(quicPortOption);
  QCommandLineOption quicCaOption("quic-ca-file",
                                  "Where to write the QUIC listener's CA (a client trusts it to connect).", "path",
                                  QDir::temp().filePath("tamrix-dev-service-ca.pem"));
  parser.addOption(quicCaOption);
  QCommandLineOption releasesOption(
      "releases", "Folder of update packages (tamrix-linux-x86_64-v<version>.tar.gz) served as the update feed.",
      "folder");
  parser.addOption(releasesOption);
  QCommandLineOption answerDelayOption(
      "answer-delay", "Milliseconds every HTTP answer waits before it goes: a round trip to a distant server.", "ms",
      "0");
  parser.addOption(answerDelayOption);
  QCommandLineOption logRequestsOption(
      "log-requests",
      "Prints a line for every request as it arrives: the time, the method, the path and the account it came from "
      "(no query, header or body, so no token or text shows).");
  parser.addOption(logRequestsOption);
  parser.process(app);

  tamrix::testing::FakeService service;
  service.setAnswerDelay(parser.value(answerDelayOption).toInt());
  // The same while it runs, {"ms": N}: a profile is seeded without it and measured with it.
  service.on("POST", "/dev/answer-delay", [&service](const tamrix::testing::RecordedRequest& request) {
    const std::optional<tamrix::Json> body = request.json();
    const int ms = body && body->is_object() && body->value("ms", tamrix::Json()).is_number_integer()
                       ? std::max(0, body->value("ms", 0))
                       : 0;
    service.setAnswerDelay(ms);
    return tamrix::testing::FakeResponse::json(tamrix::Json{{"answer_delay_ms", ms}});
  });
  const tamrix::testing::DevRoutes routes = tamrix::testing::installDevRoutes(service);
  if (parser.isSet(logRequestsOption)) {
    QObject::connect(&service, &tamrix::testing::FakeService::requestArrived, &service,
                     [&service, auth = routes.auth](const QString& method, const QString& path) {
                       const tamrix::testing::RecordedRequest& request = service.requests().back();
                       const QString account = auth->slotOfBearer(request).value_or(QStringLiteral("-"));
                       std::printf("%s %s %s %s\n",
                                   qPrintable(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)),
                                   qPrintable(account), qPrintable(method), qPrintable(path));
                       std::fflush(stdout);
                     });
  }
  // Accounts made on this machine (each `scripts/run --profile` instance) find each other.
  routes.contacts->setListsEveryAccount(true);
  // TURN credentials for the coturn relay `scripts/run --local` started beside it (its port and
  // the secret made for this run come in the environment, never on the command line).
  tamrix::testing::FakeTurnCredentials turn;
  const quint16 turnPort = static_cast<quint16>(qEnvironmentVariableIntValue("TAMRIX_DEV_TURN_PORT"));
  const QByteArray turnSecret = qgetenv("TAMRIX_DEV_TURN_SECRET");
  qunsetenv("TAMRIX_DEV_TURN_SECRET");
  turn.setRelay({QStringLiteral("127.0.0.1"), turnPort, turnSecret, 3600});
  turn.install(service, [auth = routes.auth](const tamrix::testing::RecordedRequest& request) {
    QByteArray bearer = request.header("Authorization");
    if (bearer.startsWith("Bearer ")) bearer = bearer.mid(7);
    return auth->slotOfToken(QString::fromUtf8(bearer)).value_or(QString());
  });
  // The update feed: the images of the given folder, and any a person adds with POST /dev/releases.
  tamrix::testing::FakeUpdateFeed updates;
  updates.install(service);
  if (parser.isSet(releasesOption)) {
    const int found = updates.loadFolder(parser.value(releasesOption));
    std::printf("tamrix-dev-service: %d update image(s) from %s\n", found, qPrintable(parser.value(releasesOption)));
  }
  if (!service.start(static_cast<quint16>(parser.value(portOption).toUInt()))) {
    std::fprintf(stderr, "tamrix-dev-service: cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(portOption)));
    return 1;
  }
  std::printf("tamrix-dev-service listening on %s\n", qPrintable(service.baseUrl()));
  // The QUIC listener serves the same API routes; its certificate comes from a CA made now,
  // written next to the temporary files so that a client can be told to trust it.
  tamrix::testing::FakeQuicService quic(&service);
  routes.files->installQuic(quic);
  // Call streams get in only with a call token the call endpoints issued for that call.
  routes.calls->gateQuicRelay(quic.callRelay());
  if (quic.start(QHostAddress::LocalHost, static_cast<quint16>(parser.value(quicPortOption).toUInt()))) {
    const QString caPath = parser.value(quicCaOption);
    QFile ca(caPath);
    if (ca.open(QIODevice::WriteOnly | QIODevice::Truncate)) ca.write(tamrix::testing::FakeQuicService::caPem());
    std::printf("tamrix-dev-service QUIC on udp %s (CA %s)\n", qPrintable(quic.address()), qPrintable(caPath));
  } else {
    std::fprintf(stderr, "tamrix-dev-service: no QUIC listener on udp port %s\n",
                 qPrintable(parser.value(quicPortOption)));
  }
  // Avatars of a foreign host, on the next loopback address and the same port: no token goes there.
  tamrix::testing::FakeService foreign;
  tamrix::testing::installForeignAvatarRoutes(foreign);
  if (foreign.start(service.port(), QHostAddress(QStringLiteral("127.0.0.2")))) {
    std::printf("tamrix-dev-service foreign avatars on %s\n", qPrintable(foreign.baseUrl()));
  } else {
    std::fprintf(stderr, "tamrix-dev-service: no foreign avatar host on 127.0.0.2:%u\n", unsigned(service.port()));
  }
  std::fflush(stdout);
  return app.exec();
}
