// The media views' services taken from a running window's service graph against the loopback
// development service: once signed in, a PDF thumbnail without a resolver of its own has its
// attachment (a stored upload) made a local file through the process's playback service, and the
// video viewer's resolver does the same with its stages; the local path of another sender's
// message is not read.
#include "app_shell/screens/media_view_services.h"

#include "app_shell/post_frame_initializer.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/startup_sequence.h"
#include "app_shell/widgets/tamrix_app.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/session/auth_provider.h"
#include "services/account/active_slot.h"
#include "services/media/media_cache_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_file_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ProcessServices;
using tamrix::TamrixApp;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

struct Window {
  tamrix::testing::TempDir root;
  tamrix::testing::FakeService server;
  std::unique_ptr<ProcessServices> services;
  std::unique_ptr<TamrixApp> app;
  tamrix::testing::DevRoutes routes;

  Window() {
    routes = tamrix::testing::installDevRoutes(server);
    EXPECT_TRUE(server.start());
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
    ProcessServices::Options options;
    options.appSupportRoot = root.path();
    options.secureStore = std::make_unique<tamrix::platform::MemorySecureStore>();
    options.installRemoteLoggerContext = false;
    services = std::make_unique<ProcessServices>(std::move(options));
    tamrix::StartupSequence::Steps steps;
    steps.appConfig = []() -> QCoro::Task<void> { co_return; };
    tamrix::StartupSequence sequence(*services, "", steps);
    const tamrix::StartupRoute route = runTask(sequence.run());
    TamrixApp::Options appOptions;
    appOptions.testMode = true;
    appOptions.selectServer = false;
    app = std::make_unique<TamrixApp>(*services, route, appOptions);
  }
  ~Window() {
    app.reset();
    services.reset();
  }
};

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(MediaViewServices, TheGraphsResolversMakeStoredUploadsLocalFiles) {
  Window w;
  w.app->start();
  ASSERT_TRUE(waitUntil([&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  tamrix::AuthProvider& auth = w.app->graph().auth();
  ASSERT_TRUE(runTask(auth.registerWithKeys()));
  ASSERT_TRUE(waitUntil([&] { return w.services->mediaCache()->isInitialized(); }, 10s));
  const std::optional<QString> slot = w.services->activeSlot().current();
  ASSERT_TRUE(slot);
  const QString pdfId = w.routes.files->addFile(*slot, "%PDF-1.4 plan", "plan.pdf", "application/pdf");
  const QString videoId = w.routes.files->addFile(*slot, "video bytes", "clip.mp4", "video/mp4");
  auto urlOf = [&](const QString& id) { return w.server.baseUrl() + "/api/v1/files/" + id + "/download"; };

  // A PDF thumbnail without a resolver of its own: the graph's, set when the window was built.
  tamrix::PdfMessageThumbnail thumbnail({urlOf(pdfId), tamrix::Json{{"id", pdfId.toStdString()}}, auth.token(),
                                         QString("plan.pdf"), QSizeF(56, 56), tamrix::PdfThumbnailPreview::Fit::cover},
                                        [] { return new QLabel("PDF"); });
  thumbnail.show();
  ASSERT_TRUE(waitUntil([&] { return thumbnail.file() || thumbnail.isFailed(); }, 10s));
  ASSERT_TRUE(thumbnail.file());
  EXPECT_EQ(readAll(*thumbnail.file()), "%PDF-1.4 plan");

  // The viewer's resolver, with its stages.
  tamrix::VideoViewer::Services viewer = tamrix::MediaViewServices::videoViewer(w.app->graph(), false);
  tamrix::VideoViewerController::Options options;
  options.url = urlOf(videoId);
  options.token = auth.token();
  options.fileName = QString("clip.mp4");
  QStringList stages;
  const QString video =
      runTask(viewer.resolve(options, [&](const tamrix::ChatVideoPlaybackStatus& s) { stages << s.text; }));
  EXPECT_EQ(readAll(video), "video bytes");
  EXPECT_EQ(stages.first(), "Проверка кэша");
  EXPECT_EQ(stages.last(), "Готово");

  // Another sender's message naming a file of this computer: the URL is used, not the path.
  const QString outside = w.root.path() + "/../outside-" + videoId + ".mp4";
  {
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("private file");
  }
  options.file = tamrix::Json{{"local_path", QFileInfo(outside).absoluteFilePath().toStdString()}};
  EXPECT_EQ(readAll(runTask(viewer.resolve(options, {}))), "video bytes");
  QFile::remove(outside);
}

}  // namespace
