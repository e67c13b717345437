#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test runs inside one offscreen Qt application, so widgets, timers, sockets and
// coroutines all have the event loop they expect.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  // Each test process gets standard folders of its own: nothing is read from or left in the
  // user's real data (process-wide services such as the remote log keep files there), and
  // parallel test processes never share them. A child process started by a test inherits them.
  QTemporaryDir home(QDir::tempPath() + "/tamrix-test-home-XXXXXX");
  if (home.isValid() && !qEnvironmentVariableIsSet("TAMRIX_TEST_HOME")) {
    qputenv("TAMRIX_TEST_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TamrixTests");
  QCoreApplication::setApplicationName("tamrix-tests");
  const int failed = RUN_ALL_TESTS();
  // Work the tests left queued runs now, while the application still stands: a coroutine resumed
  // from the event loop after its owner went (a cancelled download, a closed menu) ends and frees
  // its frame, and widgets handed to deleteLater are deleted.
  for (int round = 0; round < 8; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return failed;
}
