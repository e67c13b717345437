#pragma once

// The chat list tab drawn headless over the loopback chat server with the real controllers on the
// test clock, hosted or standalone, in either theme; with a recording window launcher, the pending
// share and its delivery over the real chat service.
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/controllers/share_chat_delivery.h"
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "features/chat_list/controllers/chat_list_notes.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/conversation/controller/recording_window_launcher.h"
#include "providers/chat_folder_provider.h"
#include "services/media/avatar_cache_service.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QElapsedTimer>

namespace tamrix::testing {

using namespace std::chrono_literals;

class ChatScreenFixture : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    anna = addPeer();
    share = std::make_unique<ShareIntentService>(host, *prefs);
    host.setHandler(QLatin1String(ShareIntentService::kChannel), QStringLiteral("clearSharePayload"),
                    [](QVariant) -> QCoro::Task<QVariant> { co_return QVariant(); });
    delivery = std::make_unique<ChatDelivery>(*chat, clock);
  }
  void TearDown() override {
    delete root;
    root = nullptr;
    // What the screen started (its list's refreshes, a share on its way) ends before the list's
    // clients go.
    EXPECT_TRUE(networkWorkEnded({api.get(), chat.get()}, &service));
    ChatListFixture::TearDown();
  }

  ChatScreen& makeScreen(bool hosted, bool dark = true, QSize size = {420, 820}, bool withList = true,
                         QString search = {}, std::optional<int64_t> selected = std::nullopt) {
    delete root;
    root = new GlassThemeHost(GlassStyle::forDark(dark));
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, GlassStyle::forDark(dark).scheme.background);
    root->setPalette(pal);
    root->resize(size);
    ChatScreenController::Ports ports;
    ports.clock = &clock;
    if (withList) {
      ports.makeList = listMaker();
    }
    ports.folders = &folders;
    ports.notes = notesPort;
    ports.push = [this](const QString& location) { pushed.push_back(location); };
    ports.host = &host;
    ports.currentPath = [] { return QStringLiteral("/"); };
    ports.navigateToChat = [this](const ChatOpenRequest& request) {
      opened.push_back(request.chatId);
      navigations.push_back(
          QStringLiteral("%1 %2 %3").arg(request.chatId).arg(request.title, request.type.value_or(QString())));
    };
    ports.navigateToChatReplacing = [this](int64_t id) { navigations.push_back(QStringLiteral("replace %1").arg(id)); };
    // The menu's second window and preview, the creation sheets' server and contacts, the share.
    ports.windows = &windows;
    ports.accountSlot = [this] { return std::optional<QString>(me.slot); };
    ports.contactKey = [this](int64_t userId) { return contacts.getContactPublicKey(userId); };
    ChatService* chatService = chat.get();
    ports.loadMessages = [chatService](int64_t id, int limit) { return chatService->getMessages(id, limit); };
    ports.creation = creation.get();
    ports.contacts = book.get();
    ports.share = share.get();
    ports.shareSender = delivery.get();
    ports.shareToasts = delivery.get();
    ports.loadLocalContacts = [this]() -> QCoro::Task<std::vector<Contact>> {
      // Read as the book reads its stored maps.
      std::vector<Contact> read;
      for (const Json& map : localContacts) read.push_back(Contact::fromJson(map));
      co_return read;
    };
    ChatScreenController::Inputs inputs;
    inputs.hosted = hosted;
    inputs.searchQuery = std::move(search);
    inputs.selectedChatId = selected;
    screen = new ChatScreen(
        ChatScreen::Config{std::move(ports), inputs, hosted ? 68.0 : 0.0, nullptr, &avatars, profileSheet}, root);
    screen->setGeometry(root->rect());
    root->show();
    return *screen;
  }
  // The list tells its listeners at most every 24 ms of its clock: whenever a timer that short is
  // armed the clock moves past it, until `condition` holds.
  bool shows(const std::function<bool()>& condition) {
    QElapsedTimer spent;
    spent.start();
    while (spent.elapsed() < 10000) {
      const bool reached = waitUntil([&] {
        if (condition()) return true;
        const auto delays = clock.armedTimerDelays();
        return std::any_of(delays.begin(), delays.end(), [](auto d) { return d <= 24ms; });
      });
      if (!reached) return false;
      if (condition()) return true;
      clock.advance(24ms);
    }
    return condition();
  }
  bool loaded(size_t rows) {
    return waitUntil([&] { return chatListFetches() >= 1; }) && shows([&] {
             return !screen->controller().list()->isUiBatchActive() && screen->rowsView()->rows() &&
                    screen->rowsView()->rows()->size() == rows;
           });
  }
  GlassOverlay* overlay() const {
    for (GlassOverlay* o : root->findChildren<GlassOverlay*>())
      if (!o->isClosing()) return o;
    return nullptr;
  }
  QAbstractButton* button(QWidget* in, const QString& textOrName) const {
    for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
      if (b->text() == textOrName || b->objectName() == textOrName) return b;
    return nullptr;
  }
  void shot(const QString& name, bool dark) {
    // The overlays' entrances run on the animation clock; a shot waits them out.
    spinFor(260ms);
    EXPECT_FALSE(
        saveScreenshot(root, QStringLiteral("chat_screen_%1_%2").arg(name, dark ? "dark" : "light")).isEmpty());
  }
  void closeOverlays() {
    for (GlassOverlay* o : root->findChildren<GlassOverlay*>()) o->close();
    waitUntil([&] { return overlay() == nullptr; });
  }

  Peer anna;
  RecordingWindowLauncher windows;
  std::unique_ptr<ShareIntentService> share;
  std::unique_ptr<ChatDelivery> delivery;
  std::vector<Json> localContacts;
  // What a direct row's profile sheet loads with; none unless a case sets it.
  UserProfileSheet::Loading profileSheet;
  AvatarCacheService avatars;
  std::vector<QString> navigations;
  ChatFolderProvider folders;
  ToastRecorder toasts{clock};
  std::vector<int64_t> opened;
  std::vector<QString> pushed;
  ChatListNotes* notesPort = nullptr;
  GlassThemeHost* root = nullptr;
  ChatScreen* screen = nullptr;
};

}  // namespace tamrix::testing
