#include <QApplication>

#include <gtest/gtest.h>

// Every test runs inside one offscreen Qt application, so widgets, timers, sockets and
// coroutines all have the event loop they expect.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TamrixTests");
  QCoreApplication::setApplicationName("tamrix-tests");
  return RUN_ALL_TESTS();
}
