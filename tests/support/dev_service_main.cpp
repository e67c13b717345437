#include "support/dev_routes.h"
#include "support/fake_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// The loopback service as a program of its own, so a person can run the client against it.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("tamrix-dev-service");
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption portOption({"p", "port"}, "Port on 127.0.0.1 (0 picks a free one).", "port", "8787");
  parser.addOption(portOption);
  parser.process(app);

  tamrix::testing::FakeService service;
  tamrix::testing::installDevRoutes(service);
  if (!service.start(static_cast<quint16>(parser.value(portOption).toUInt()))) {
    std::fprintf(stderr, "tamrix-dev-service: cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value(portOption)));
    return 1;
  }
  std::printf("tamrix-dev-service listening on %s\n", qPrintable(service.baseUrl()));
  std::fflush(stdout);
  return app.exec();
}
