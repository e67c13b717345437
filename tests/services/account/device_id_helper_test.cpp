/*
 * Checks how DeviceIdHelper makes, stores and reuses a device id and a device name. The facts
 * about the machine come in through DeviceInfo callbacks, which the tests replace with a file they
 * write, a counter, a throwing function or one that blocks until told to go on. The id is built
 * from a cleaned-up model and a random part and then kept in the preferences, where later helpers
 * find it. The last tests cover overlapping first calls and a helper destroyed while its worker is
 * still reading.
 */
#include "services/account/device_id_helper.h"

#include "core/errors/app_exception.h"
#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace device_id_helper_test {

using tamrix::DeviceIdHelper;
using tamrix::platform::Preferences;
using tamrix::testing::runTask;

namespace {

class DeviceIdHelperTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  // Each call writes to the same path and replaces the earlier content, so a second call changes
  // what the machine reports. The file is flushed and closed when the local QFile goes out of
  // scope.
  QString writeModelFile(const QByteArray& content) {
    const QString path = dir.file("product_name");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }

  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
};

// Letters are lower-cased, everything but letters and digits is dropped, and the rest is cut to 12
// characters: "MacBookPro18,3" becomes "macbookpro183" and loses its last digit. If nothing is
// left, the model is "unknown".
TEST(DeviceIdHelperRules, ModelIsLowerCasedStrippedAndCut) {
  EXPECT_EQ(DeviceIdHelper::sanitizeModel("MacBookPro18,3"), "macbookpro18");
  EXPECT_EQ(DeviceIdHelper::sanitizeModel("Mac14,2"), "mac142");
  EXPECT_EQ(DeviceIdHelper::sanitizeModel(",.-() "), "unknown");
  EXPECT_EQ(DeviceIdHelper::sanitizeModel("Standard PC (Q35 + ICH9, 2009)"), "standardpcq3");
  // Twenty draws only check the alphabet and the length; they say nothing about how random the
  // part is.
  const QRegularExpression random("^[a-z0-9]{8}$");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(random.match(DeviceIdHelper::randomPart()).hasMatch());
}

TEST_F(DeviceIdHelperTest, IdIsMadeFromTheMachineModelOnceAndKept) {
  DeviceIdHelper helper(*prefs, DeviceIdHelper::systemDeviceInfo(writeModelFile("ThinkPad X1 Carbon Gen 9\n")));
  const QString id = runTask(helper.getDeviceId());
  // The spaces and the trailing newline of the file vanish, and "thinkpadx1carbongen9" is cut to
  // "thinkpadx1ca".
  EXPECT_TRUE(QRegularExpression("^macos_thinkpadx1ca_[a-z0-9]{8}$").match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(prefs->getString("e2e_device_id"), id);
  EXPECT_EQ(runTask(helper.getDeviceId()), id);

  // A new helper (a restart) reads the stored id, whatever the machine says now.
  DeviceIdHelper later(*prefs, DeviceIdHelper::systemDeviceInfo(writeModelFile("Other")));
  EXPECT_EQ(runTask(later.getDeviceId()), id);
}

TEST_F(DeviceIdHelperTest, UnreadableModelGivesUnknownWithAWarning) {
  tamrix::testing::LogCapture logs;
  // The file "missing" is never created, so reading the model fails; the id must still be made,
  // with one warning.
  DeviceIdHelper helper(*prefs, DeviceIdHelper::systemDeviceInfo(dir.file("missing")));
  const QString id = runTask(helper.getDeviceId());
  EXPECT_TRUE(id.startsWith("macos_unknown_")) << id.toStdString();
  EXPECT_EQ(id.size(), QString("macos_unknown_").size() + 8);
  EXPECT_EQ(logs.warningsWith("⚠️ Ошибка получения информации об устройстве: ")
                .size(),
            1);
}

TEST_F(DeviceIdHelperTest, ConcurrentFirstCallsShareOneIdAndAnEmptyStoredIdIsReplaced) {
  // An empty stored id counts as none. Were it accepted, every call below would return an empty
  // string.
  ASSERT_TRUE(prefs->setString("e2e_device_id", ""));
  // Atomic because the callback runs on a worker thread while the test reads the count.
  std::atomic<int> reads = 0;
  DeviceIdHelper::DeviceInfo info;
  info.modelIdentifier = [&reads] {
    ++reads;
    return QString("Mac14,2");
  };
  DeviceIdHelper helper(*prefs, info);
  // It shares no state with the first helper except the preferences, so agreement between the two
  // has to come from the stored id.
  DeviceIdHelper other(*prefs, info);  // another user of the same preferences

  // Sized up front, so each coroutine writes to its own element and the vector never reallocates
  // under them.
  std::vector<QString> ids(4);
  int done = 0;
  // Kept as a named local because a lambda coroutine reaches its captures through the closure
  // object, which must still exist whenever the coroutine resumes.
  auto collect = [&](DeviceIdHelper& h, int slot) -> QCoro::Task<void> {
    ids[slot] = co_await h.getDeviceId();
    ++done;
  };
  // QCoro tasks start when they are called, so all four requests are under way before the test
  // waits for any of them.
  auto a = collect(helper, 0);
  auto b = collect(helper, 1);
  auto c = collect(other, 2);
  auto d = collect(helper, 3);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return done == 4; }));
  EXPECT_FALSE(ids[0].isEmpty());
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(prefs->getString("e2e_device_id"), ids[0]);
  EXPECT_TRUE(ids[0].startsWith("macos_mac142_"));
  EXPECT_LE(reads.load(), 2);  // one generation per helper at most
}

TEST_F(DeviceIdHelperTest, NameIsTheComputerNameOrLinux) {
  DeviceIdHelper::DeviceInfo info;
  info.computerName = [] { return QString("Рабочий ноутбук"); };
  DeviceIdHelper helper(*prefs, info);
  // Unlike the model, the name is neither cut nor stripped: the Cyrillic letters and the space
  // come back and are stored as given.
  EXPECT_EQ(runTask(helper.getDeviceName()), "Рабочий ноутбук");
  EXPECT_EQ(prefs->getString("e2e_device_name"), "Рабочий ноутбук");

  // A second preferences directory keeps the name stored above out of the failing case.
  tamrix::testing::TempDir otherDir;
  auto otherPrefs = Preferences::open(otherDir.path());
  tamrix::testing::LogCapture logs;
  DeviceIdHelper::DeviceInfo failing;
  // The return type is spelled out because the body only throws, and would otherwise be deduced as
  // void.
  failing.computerName = []() -> QString { throw tamrix::AppException("no name"); };
  DeviceIdHelper unnamed(*otherPrefs, failing);
  EXPECT_EQ(runTask(unnamed.getDeviceName()), "Linux");
  EXPECT_EQ(
      logs.warningsWith("⚠️ Ошибка получения названия устройства: no name").size(),
      1);
}

TEST_F(DeviceIdHelperTest, AFactThatComesBackAfterTheHelperWentTouchesNothing) {
  // The machine's name and model are read on a worker; the program may close first.
  for (bool name : {true, false}) {
    SCOPED_TRACE(name ? "name" : "id");
    // Both flags are shared and captured by value, so the worker can use them however long it
    // runs.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    DeviceIdHelper::DeviceInfo info;
    // Holds the worker until the test sets released, which fixes the order of events without
    // relying on timing.
    auto slow = [released, returned] {
      while (!released->load()) QThread::msleep(1);
      returned->store(true);
      return QString("late");
    };
    info.computerName = slow;
    info.modelIdentifier = slow;
    bool finished = false;
    {
      tamrix::testing::TempDir otherDir;
      auto otherPrefs = Preferences::open(otherDir.path());
      auto helper = std::make_unique<DeviceIdHelper>(*otherPrefs, info);
      // Captures nothing and takes pointers as arguments, which are copied into the coroutine's
      // frame. The coroutine can therefore resume after this lambda and the block around it are
      // gone.
      auto run = [](DeviceIdHelper* h, bool wantName, bool* done) -> QCoro::Task<void> {
        if (wantName)
          co_await h->getDeviceName();
        else
          co_await h->getDeviceId();
        *done = true;
      };
      run(helper.get(), name, &finished);
      // The helper goes first because it was built on the preferences. Both are gone while the
      // worker is still held, so its answer arrives with nothing left to write to.
      helper.reset();
      otherPrefs.reset();
    }
    released->store(true);
    // The waiting coroutine must still finish after its helper is destroyed; one that never
    // resumed would time out here.
    ASSERT_TRUE(tamrix::testing::waitUntil([&] { return finished; }));
    // Confirms that the blocked callback ran to its end, so the test did exercise a late answer.
    EXPECT_TRUE(returned->load());
  }
}

}  // namespace

}  // namespace device_id_helper_test
