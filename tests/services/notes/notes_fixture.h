#pragma once

#include "core/clock.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "services/chat/chat_message_poster.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/host/ime_insets_controller.h"
#include "services/notes/notes_chat_sender.h"
#include "services/notes/notes_chat_service.h"
#include "services/notes/notes_message_post.h"
#include "services/uploads/file_upload_endpoint.h"
#include "support/clock_waits.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_notes_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tamrix::testing {

// What the notes service handed its sender, in order.
class RecordingNotesSender : public NotesChatSender {
public:
  struct Sent {
    QString kind;  // "text" or "file"
    int64_t chatId = 0;
    QString text;  // the text, or the file's caption
    QString path;
    QString clientId;
    Json extra;
  };
  QCoro::Task<void> sendText(int64_t chatId, QString text, Json extraFields) override {
    sent.push_back(Sent{QStringLiteral("text"), chatId, text, {}, {}, extraFields});
    co_return;
  }
  QCoro::Task<void> sendFile(int64_t chatId, QString caption, QString path, QString, QString,
                             QString clientMessageId) override {
    sent.push_back(Sent{QStringLiteral("file"), chatId, caption, path, clientMessageId, Json::object()});
    co_return;
  }
  std::vector<Sent> sent;
};

// The copy's plain posts and uploads as the chat area makes them: the one message post with the
// account's memory of first bodies, and the one upload endpoint.
class OwnedNotesPost : public NotesMessagePost {
public:
  OwnedNotesPost(ApiService& api, IdempotentPayloadMemory& sent) : _api(api), _sent(sent) {}
  QCoro::Task<Json> postMessage(int64_t chatId, Json body, ApiPostOptions options) override {
    auto posting = ChatMessagePoster(_api, _sent).post(chatId, std::move(body), std::move(options));
    ChatMessagePoster::Posted posted = co_await posting;
    Json answer = std::move(posted.message);
    co_return answer;
  }
  QCoro::Task<Json> uploadFile(QString path, ApiUploadOptions options) override {
    return FileUploadEndpoint(_api).upload(std::move(path), std::move(options));
  }

private:
  ApiService& _api;
  IdempotentPayloadMemory& _sent;
};

// Two accounts on the loopback service, the preferences of an installation in a temporary folder,
// the test clock and a keyboard inset the test moves.
class NotesFixture : public ::testing::Test {
protected:
  static inline const QString kA = QStringLiteral("AAAAA1");
  static inline const QString kB = QStringLiteral("BBBBB2");

  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    routes.auth->addAccount(QByteArray(32, 'a'), kA);
    routes.auth->addAccount(QByteArray(32, 'b'), kB);
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    api = std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, tokenOf(kA), nullptr});
    post = std::make_unique<OwnedNotesPost>(*api, sent);
  }

  QString tokenOf(const QString& slot) { return routes.auth->issueAccessToken(slot); }
  // The program's data folder of the notes' own files, and a file written into slot `slot`'s part.
  QString filesRoot() const { return dir.file(QStringLiteral("notes_files")); }
  QString ownFile(const QString& name, const QByteArray& bytes, const QString& slot = kA) const {
    const QString folder = filesRoot() + '/' + slot + QStringLiteral("/kept");
    QDir().mkpath(folder);
    QFile out(folder + '/' + name);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return out.fileName();
  }

  // The service of slot `slot`, attached and initialised, its first pass and resolution done.
  NotesChatService& start(std::optional<QString> slot = kA) {
    notes = std::make_unique<NotesChatService>(*prefs, clock, &keyboard, slot);
    notes->setFilesRoot(filesRoot());
    notes->attachApiService(api.get());
    notes->setMessagePost(post.get());
    runTask(notes->init());
    EXPECT_TRUE(settled());
    return *notes;
  }
  bool settled() {
    return waitUntil([&] { return !notes->isSyncInFlight() && !notes->isResolving() && !notes->isMigrationRunning(); });
  }
  int count(const char* method, const char* path) const { return service.countOf(method, path); }
  int reads() const { return count("GET", "/api/v1/user-preferences"); }
  int writes() const { return count("POST", "/api/v1/user-preferences"); }
  int resolutions() const { return count("GET", "/api/v1/chat/notes"); }
  Json synced(const QString& slot) const { return routes.notes->document(slot).value("notes_sync_v1", Json()); }
  QString key(const char* base, const QString& slot = kA) const { return QLatin1String(base) + '_' + slot; }

  TempDir dir;
  FakeService service;
  DevRoutes routes;
  ManualClock clock;
  ImeInsetsController keyboard{clock};
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<ApiService> api;
  // The account's one memory of first bodies.
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<OwnedNotesPost> post;
  std::unique_ptr<NotesChatService> notes;
};

}  // namespace tamrix::testing
