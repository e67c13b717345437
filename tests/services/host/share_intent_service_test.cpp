// The pending share: what is sent where, the progress toasts, what a failure leaves pending, and
// a share that is never sent twice (after a closed view, a partial failure, a second tap).
#include "services/host/share_intent_service.h"

#include "core/one_shot_latch.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using tamrix::ShareFile;
using tamrix::ShareIntentService;
using tamrix::SharePayload;
using tamrix::testing::runTask;

namespace {

struct Recorder : ShareIntentService::Sender, ShareIntentService::Toasts {
  QStringList log;
  QString failOn;
  // While set, a text send waits for it.
  std::shared_ptr<tamrix::OneShotLatch<>> gate;
  QCoro::Task<void> sendFile(int64_t chatId, QString text, QString, QString name, QString) override {
    if (name == failOn) throw std::runtime_error("upload refused");
    log << QString("file %1 %2 %3").arg(chatId).arg(name, text);
    co_return;
  }
  QCoro::Task<void> sendText(int64_t chatId, QString text) override {
    log << QString("text %1 %2").arg(chatId).arg(text);
    if (std::shared_ptr<tamrix::OneShotLatch<>> held = gate) co_await held->wait();
  }
  int sends() const {
    int n = 0;
    for (const QString& line : log) n += line.startsWith("file ") || line.startsWith("text ");
    return n;
  }
  void loading(const QString& text) override { log << "loading " + text; }
  void dismissLoading() override { log << "dismiss"; }
  void success(const QString& text) override { log << "success " + text; }
  void error(const QString& text) override { log << "error " + text; }
};

struct Share : ::testing::Test {
  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs = tamrix::platform::Preferences::open(dir.path());
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel};
  ShareIntentService service{channel, *prefs};
  Recorder r;
  bool mounted = true;

  QString file(const QString& name) {
    QFile f(dir.file(name));
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return f.fileName();
  }
  void send() {
    runTask(service.sendPendingToChat(r, r, 42, [this] { return mounted; }));
  }
};

TEST_F(Share, TextAndFilesGoOutInOrderWithTheirProgress) {
  host.answer("share_intent", "clearSharePayload", true);
  prefs->setString("tamrix_pending_share_payload", "{}");
  service.setPending({QString("  hello  "),
                      {ShareFile{file("a.jpg"), "a.jpg", "image/jpeg", 1},
                       ShareFile{dir.file("gone.pdf"), "gone.pdf", "application/pdf", 1},
                       ShareFile{file("b.txt"), "b.txt", "text/plain", 1}}});
  ASSERT_TRUE(service.isShareMode());
  send();
  EXPECT_EQ(r.log, (QStringList{"loading Отправка 1/3...", "dismiss", "loading Отправка 1/3...", "file 42 a.jpg hello",
                                "dismiss", "loading Отправка 3/3...", "file 42 b.txt b.txt", "dismiss",
                                "success Отправлено"}));
  EXPECT_FALSE(service.isShareMode());
  EXPECT_FALSE(prefs->getString("tamrix_pending_share_payload").has_value());
  EXPECT_EQ(host.countOf("share_intent", "clearSharePayload"), 1);
}

TEST_F(Share, TextOnlyNothingAtAllAndFailures) {
  service.setPending({QString(" hi "), {}});
  send();
  EXPECT_EQ(r.log, (QStringList{"loading Отправка...", "text 42 hi", "dismiss", "success Отправлено"}));
  EXPECT_FALSE(service.isShareMode());  // cleared even though the host has no handler

  r.log.clear();
  service.setPending({std::nullopt, {}});
  send();
  EXPECT_EQ(r.log, (QStringList{"loading Отправка...", "dismiss", "success Отправлено"}));

  // A failure before anything went out keeps the whole payload.
  r.log.clear();
  const ShareFile a{file("a.jpg"), "a.jpg", "image/jpeg", 1};
  const ShareFile b{file("b.jpg"), "b.jpg", "image/jpeg", 1};
  const SharePayload two{QString("смотри"), {a, b}};
  service.setPending(two);
  r.failOn = "a.jpg";
  send();
  EXPECT_EQ(r.log.last(), "error Ошибка отправки: upload refused");
  EXPECT_EQ(service.pending(), two);
  // A failure after the first file keeps only what was not sent: the text went with it.
  r.failOn = "b.jpg";
  r.log.clear();
  send();
  EXPECT_EQ(r.log.last(), "error Ошибка отправки: upload refused");
  EXPECT_EQ(service.pending(), (SharePayload{std::nullopt, {b}}));
  // Trying again sends the rest alone, from a view that closed meanwhile: sent, so no longer
  // pending, only without the toast.
  r.failOn.clear();
  r.log.clear();
  mounted = false;
  send();
  EXPECT_EQ(r.log, (QStringList{"loading Отправка...", "file 42 b.jpg b.jpg", "dismiss"}));
  EXPECT_FALSE(service.isShareMode());
  // Without a pending payload nothing happens.
  r.log.clear();
  send();
  EXPECT_TRUE(r.log.isEmpty());
}

TEST_F(Share, ASecondSendWhileTheFirstIsOnItsWayDoesNothing) {
  service.setPending({QString("привет"), {}});
  r.gate = std::make_shared<tamrix::OneShotLatch<>>(tamrix::LatchResumption::fromEventLoop);
  auto first = service.sendPendingToChat(r, r, 42, [this] { return mounted; });
  ASSERT_EQ(r.sends(), 1);
  send();  // the second tap
  send();
  EXPECT_EQ(r.sends(), 1);
  r.gate->release();
  runTask(std::move(first));
  EXPECT_EQ(r.sends(), 1);
  EXPECT_EQ(r.log.last(), "success Отправлено");
  EXPECT_FALSE(service.isShareMode());
  send();
  EXPECT_EQ(r.sends(), 1);
}

}  // namespace
