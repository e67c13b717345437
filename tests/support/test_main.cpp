#include "core/background_pool.h"
#include "support/global_state_reset.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThreadPool>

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
  // Owned by gtest's listener list from here on.
  ::testing::UnitTest::GetInstance()->listeners().Append(new tamrix::testing::GlobalStateReset);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("TamrixTests");
  QCoreApplication::setApplicationName("tamrix-tests");
  const int result = RUN_ALL_TESTS();
  // Work a test left on the pools (a picture probed, a list decoded) ends while the application
  // is still there to take its result, not during its teardown.
  tamrix::backgroundPool().waitForDone(10000);
  QThreadPool::globalInstance()->waitForDone(10000);
  // What the last test's teardown queued (a wait resumed from the event loop once its owner went,
  // an object deleted later) runs before the application goes, as on the next turn of a running
  // loop; dropped with the application, such a wait's frame would never end.
  for (int turn = 0; turn < 8; ++turn) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return result;
}
