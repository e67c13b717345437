// Two accounts on one machine, each in a program instance of its own process, meeting only through
// one loopback service with the development routes. This process is account A; account B is a
// child run of this same test program (`TwoAccountsPeer.DISABLED_Account`) with its own folders.
// The child is this test's remote hand and eye: it takes one JSON command a line on stdin and
// answers each on stdout (`e2e/child_program.h`); every assertion stays here.

#include "app_shell/signed_in_chat_list.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "e2e/child_program.h"
#include "e2e/program_instance.h"
#include "features/chat/domain/entities/message_display_status.h"
#include "features/chat_creation/widgets/chat_participant_picker.h"
#include "features/chat_creation/widgets/create_direct_chat_sheet.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/chat_list/widgets/add_chat_button.h"
#include "features/chat_list/widgets/add_chat_entry_content.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/composer/widgets/chat_input_bar.h"
#include "features/composer/widgets/composer_icon_button.h"
#include "features/conversation/screens/conversation_action_tile.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/encrypted_image_row_preview.h"
#include "features/conversation/widgets/media/pdf_row_thumbnail.h"
#include "features/conversation/widgets/message_list_view.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"
#include "support/dev_routes.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "widgets/app_bar/derureru_nav_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/surfaces/glass_context_menu.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace two_accounts_test {

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::ProgramInstance;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

constexpr const char* kPeerTest = "TwoAccountsPeer.DISABLED_Account";
constexpr const char* kPeerServerEnv = "TAMRIX_E2E_PEER_SERVER";
constexpr const char* kPeerRootEnv = "TAMRIX_E2E_PEER_ROOT";
// The whole two-account run, both processes, stays under CTest's limit of the entry.
constexpr auto kWholeRunBound = 200s;

const QString kHello = QStringLiteral("hi");
const QString kEdited = QStringLiteral("hi there");
const QString kReply = QStringLiteral("и тебе привет");
const QString kReaction = QStringLiteral("👍");
const QString kLater = QStringLiteral("ещё одно");
const QString kAnswer = QStringLiteral("вижу");

// A child run dies with its parent (PR_SET_PDEATHSIG); the watchdog ends a run past its bound.
using tamrix::testing::e2e::Watchdog;

// --- What a person does in a window, shared by both accounts ------------------------------------

// A point of the message's content in the list's viewport, once its row is laid out on screen.
std::optional<QPoint> contentPointOf(tamrix::ChatConversationScreen* screen, const QString& stableId) {
  const tamrix::MessageBubbleGeometry* geometry = screen->list().bubbleGeometry(stableId);
  if (!geometry) return std::nullopt;
  for (const tamrix::MessageListView::ShownRow& row : screen->list().shownRows())
    if (row.id == stableId) return (geometry->content.center() + row.band.topLeft()).toPoint();
  return std::nullopt;
}

// A right click on the message's row opens its glass menu; the menu once it is fully open, else
// null and why in `why`.
tamrix::GlassContextMenu* openMessageMenu(tamrix::ChatConversationScreen* screen, const QString& stableId,
                                          std::string& why) {
  std::optional<QPoint> at;
  if (!waitUntil(
          [&] {
            at = contentPointOf(screen, stableId);
            return at.has_value();
          },
          10s)) {
    why = "the row is not on screen";
    return nullptr;
  }
  QTest::mouseClick(screen->list().viewport(), Qt::RightButton, {}, *at);
  tamrix::GlassContextMenu* menu = nullptr;
  // The parts slide into place while it opens; a click lands on them once they rest.
  if (!waitUntil(
          [&] {
            menu = tamrix::GlassContextMenu::shownOver(screen->window());
            return menu && menu->state().phase() == tamrix::GlassContextMenuState::Phase::open;
          },
          10s)) {
    why = "no menu opened";
    return nullptr;
  }
  return menu;
}

// Clicks the menu's action or quick reaction named `name` and waits for the menu to go.
bool chooseInMenu(tamrix::GlassContextMenu* menu, const QString& name, bool reaction, std::string& why) {
  QPointer<tamrix::GlassContextMenu> open(menu);
  QWidget* window = menu->parentWidget();
  const std::vector<QWidget*> parts = reaction ? menu->reactionWidgets() : menu->itemWidgets();
  const auto found =
      std::find_if(parts.begin(), parts.end(), [&](QWidget* part) { return part->accessibleName() == name; });
  if (found == parts.end()) {
    why = "the menu has no " + name.toStdString();
    menu->state().dismiss();
    return false;
  }
  QTest::mouseClick(*found, Qt::LeftButton, {}, (*found)->rect().center());
  if (!waitUntil([&] { return !open || tamrix::GlassContextMenu::shownOver(window) != open; }, 10s)) {
    why = "the menu stayed open after " + name.toStdString();
    return false;
  }
  return true;
}

// A click on the chat's row in the chats tab; empty, or why the chat did not open.
std::string openChat(ProgramInstance& instance, int64_t chat) {
  tamrix::ChatScreen* chats = instance.chatScreen();
  tamrix::ChatListRowsView* rows = chats ? chats->rowsView() : nullptr;
  std::optional<int> position;
  if (rows && rows->rows()) {
    for (size_t i = 0; i < rows->rows()->size(); ++i)
      if ((*rows->rows())[i].item.chatId == chat) position = rows->firstRow() + int(i);
  }
  if (!position) return !rows ? "no chat list" : "no row of the chat";
  QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(*position).center().toPoint());
  if (!waitUntil([&] { return instance.conversation() && instance.conversation()->chatId == chat; }, 20s))
    return "the tap opened no conversation of the chat";
  return {};
}

// "Назад" of the conversation's header; empty, or why the chat list did not come back.
std::string goBack(ProgramInstance& instance) {
  QWidget* page = instance.page();
  tamrix::GlassBackButton* back = nullptr;
  if (page && instance.conversationScreen()) {
    for (tamrix::GlassBackButton* button : page->findChildren<tamrix::GlassBackButton*>())
      if (button->isVisibleTo(page) && button->accessibleName() == QStringLiteral("Назад")) back = button;
  }
  if (!back) return "no back button in the conversation";
  QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
  if (!waitUntil([&] { return instance.chatScreen() != nullptr; }, 20s)) return "\"Назад\" led to no chat list";
  // The conversation keeps its chat open until its page is gone. The page host lets it go with a
  // deferred delete, which the program's main loop runs at once; this wait may be inside a command's
  // handler, where the loop would not run it.
  QWidget* window = instance.app().window();
  if (!waitUntil(
          [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window->findChildren<tamrix::ChatConversationScreen*>().isEmpty();
          },
          10s))
    return "the conversation stayed after \"Назад\"";
  return {};
}

// The unread badge on the chats tab while the main screen is the page; none elsewhere.
std::optional<int> tabBadge(const ProgramInstance& instance) {
  auto* main = qobject_cast<tamrix::MainScreen*>(instance.page());
  if (!main || !main->navBar()) return std::nullopt;
  return main->navBar()->badgeCount();
}

// The unread count on the chat's painted row in the chats tab; none while it shows no such row.
std::optional<int> rowUnread(const ProgramInstance& instance, int64_t chat) {
  tamrix::ChatScreen* chats = instance.chatScreen();
  if (!chats || !chats->rowsView()->rows()) return std::nullopt;
  for (const tamrix::ChatListRow& row : *chats->rowsView()->rows())
    if (row.item.chatId == chat) return row.item.unreadCount;
  return std::nullopt;
}

// The delivery state of the last own message on the chat's row in the window's chat list (the
// one the chats tab paints, whether or not it is on screen); none without such a row or state.
std::optional<tamrix::MessageDisplayStatus> rowStatus(const ProgramInstance& instance, int64_t chat) {
  tamrix::ChatListController* list = instance.graph().chatList().controller();
  if (!list) return std::nullopt;
  const tamrix::ChatListItemVM* row = list->row(chat);
  return row ? row->lastMessageStatus : std::nullopt;
}

// Types the text into the open conversation's composer and sends it with Return.
bool sendText(ProgramInstance& instance, const QString& text) {
  tamrix::ChatConversationScreen* screen = instance.conversationScreen();
  if (!screen || !screen->composer()) return false;
  QPlainTextEdit* field = screen->composer()->field();
  tamrix::testing::typeText(field, text);
  QTest::keyClick(field, Qt::Key_Return);
  return true;
}

// --- The child run: account B ------------------------------------------------------------------

// The media views of the open conversation's page (one link of its list's media chain).
tamrix::ConversationMediaContent* conversationMedia(const ProgramInstance& instance) {
  QWidget* page = instance.conversationScreen() ? instance.page() : nullptr;
  return page ? page->findChild<tamrix::ConversationMediaContent*>() : nullptr;
}

// What the row of the message shows instead of decrypted bytes.
std::string whyNoBytes(const ProgramInstance& instance, const QString& stableId) {
  auto* media = conversationMedia(instance);
  if (!media) return "no media content";
  std::string why = "view " + media->imageViewName(stableId).toStdString();
  if (tamrix::EncryptedImageRowPreview* picture = media->encryptedImage(stableId))
    why += ", encrypted picture in state " + std::to_string(int(picture->state()));
  if (tamrix::PdfRowThumbnail* pdf = media->pdfThumbnail(stableId))
    why += std::string(", PDF page ") + (pdf->isFailed() ? "failed" : pdf->file() ? "with a file" : "resolving");
  if (media->networkImage(stableId)) why += ", a network picture";
  if (media->localImage(stableId)) why += ", a local picture";
  if (media->fileRow(stableId)) why += ", a file row";
  return why;
}

// The decrypted bytes the open conversation's row of the message shows: its picture once drawn,
// or the local copy its PDF page was made from; empty when none came in time.
QByteArray shownBytes(const ProgramInstance& instance, const QString& stableId) {
  QByteArray bytes;
  waitUntil(
      [&] {
        auto* media = conversationMedia(instance);
        if (!media) return false;
        if (tamrix::EncryptedImageRowPreview* picture = media->encryptedImage(stableId)) {
          if (picture->state() != tamrix::EncryptedImageRowPreview::State::shown) return false;
          bytes = picture->bytes();
          return true;
        }
        if (tamrix::PdfRowThumbnail* pdf = media->pdfThumbnail(stableId); pdf && pdf->file()) {
          QFile file(*pdf->file());
          if (!file.open(QIODevice::ReadOnly)) return false;
          bytes = file.readAll();
          return !bytes.isEmpty();
        }
        return false;
      },
      30s);
  return bytes;
}

// What account B's window shows, as JSON: the chats tab's rows and its unread badge when it is on
// screen, and the open conversation's messages with the kind each one's painted row has and their
// edit, read and reaction marks.
Json look(const ProgramInstance& instance, const QString& slot) {
  Json seen = Json::object();
  seen["slot"] = slot.toStdString();
  seen["location"] = instance.app().currentLocation().toStdString();
  seen["wired"] = instance.graph().notificationService() != nullptr;
  Json rows = Json::array();
  if (tamrix::ChatScreen* chats = instance.chatScreen()) {
    if (const auto& shown = chats->rowsView()->rows()) {
      for (const tamrix::ChatListRow& row : *shown) {
        rows.push_back(Json{
            {"chat", row.item.chatId}, {"unread", row.item.unreadCount}, {"preview", row.item.preview.toStdString()}});
      }
    }
  }
  seen["rows"] = rows;
  if (const std::optional<int> tab = tabBadge(instance)) seen["tab"] = *tab;
  Json messages = Json::array();
  tamrix::ChatController* controller = instance.conversation();
  tamrix::ChatConversationScreen* screen = instance.conversationScreen();
  if (controller && screen) {
    // Which controller shows the conversation: the same one all along means it was never reopened.
    seen["conversation"] = std::to_string(reinterpret_cast<quintptr>(controller));
    for (const tamrix::Message& message : controller->timeline().messages()) {
      const QString id = message.stableMessageId();
      const tamrix::MessageBubbleGeometry* geometry = screen->list().bubbleGeometry(id);
      std::string kind = "none";
      if (geometry) {
        switch (geometry->kind) {
          case tamrix::BubbleContentKind::text:
            kind = "text";
            break;
          case tamrix::BubbleContentKind::voiceFallback:
          case tamrix::BubbleContentKind::voice:
            kind = "voice";
            break;
          case tamrix::BubbleContentKind::media:
            kind = "media";
            break;
          case tamrix::BubbleContentKind::file:
            kind = "file";
            break;
          case tamrix::BubbleContentKind::system:
            kind = "system";
            break;
          case tamrix::BubbleContentKind::call:
            kind = "call";
            break;
        }
      }
      Json reactions = Json::array();
      for (const tamrix::Reaction& reaction : message.reactions) reactions.push_back(reaction.emoji.toStdString());
      messages.push_back(Json{{"id", id.toStdString()},
                              {"text", message.content.toStdString()},
                              {"mine", instance.shownAsMine(id).value_or(false)},
                              {"kind", kind},
                              {"shown", instance.shownAsMine(id).has_value()},
                              {"edited", message.isEdited},
                              {"read", message.isRead},
                              {"reactions", reactions}});
    }
  }
  seen["messages"] = messages;
  return seen;
}

// Runs one command of the parent on account B's window.
Json run(ProgramInstance& instance, const QString& slot, const Json& command) {
  const std::string what = command.value("do", std::string());
  Json reply{{"n", command.value("n", 0)}, {"ok", true}};
  if (what == "look") {
    reply["seen"] = look(instance, slot);
  } else if (what == "open" || what == "home") {
    // A click on the chat's row in the list, or "Назад" of the conversation's header.
    const std::string why = what == "open" ? openChat(instance, command.value("chat", int64_t(0))) : goBack(instance);
    if (!why.empty()) {
      reply["ok"] = false;
      reply["why"] = why;
    }
  } else if (what == "send") {
    reply["ok"] = sendText(instance, QString::fromStdString(command.value("text", std::string())));
  } else if (what == "bytes") {
    const QString id = QString::fromStdString(command.value("id", std::string()));
    const QByteArray bytes = shownBytes(instance, id);
    reply["ok"] = !bytes.isEmpty();
    if (bytes.isEmpty()) reply["why"] = whyNoBytes(instance, id);
    reply["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    reply["size"] = bytes.size();
  } else if (what == "reply") {
    // "Ответить" of the message's menu, then the text through the composer.
    tamrix::ChatController* controller = instance.conversation();
    tamrix::ChatConversationScreen* screen = instance.conversationScreen();
    const QString to = QString::fromStdString(command.value("to", std::string()));
    std::optional<tamrix::Message> target;
    if (controller) {
      for (const tamrix::Message& message : controller->timeline().messages())
        if (message.content == to) target = message;
    }
    if (!target || !screen || !screen->composer()) {
      reply["ok"] = false;
      reply["why"] = !target ? "no such message" : !screen ? "no conversation" : "no composer";
    } else {
      std::string why;
      tamrix::GlassContextMenu* menu = openMessageMenu(screen, target->stableMessageId(), why);
      if (menu && chooseInMenu(menu, QStringLiteral("Ответить"), false, why) &&
          !waitUntil(
              [&] {
                return controller->replyingTo() &&
                       controller->replyingTo()->stableMessageId() == target->stableMessageId();
              },
              10s))
        why = "no reply target after \"Ответить\"";
      if (!why.empty()) {
        reply["ok"] = false;
        reply["why"] = why;
      } else {
        QPlainTextEdit* field = screen->composer()->field();
        tamrix::testing::typeText(field, QString::fromStdString(command.value("text", std::string())));
        QTest::keyClick(field, Qt::Key_Return);
      }
    }
  } else if (what != "quit") {
    reply["ok"] = false;
  }
  return reply;
}

TEST(TwoAccountsPeer, DISABLED_Account) {
  const QString server = qEnvironmentVariable(kPeerServerEnv);
  const QString root = qEnvironmentVariable(kPeerRootEnv);
  ASSERT_FALSE(server.isEmpty() || root.isEmpty()) << "started by TwoAccounts tests only";
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Watchdog watchdog(kWholeRunBound);
  tamrix::AppConfig::setServerUrlOverride(server);
  tamrix::ApiConfig::applyBaseUrl(server);

  ProgramInstance instance(root);
  const QString slot = instance.createAccount();
  ASSERT_FALSE(slot.isEmpty());
  tamrix::testing::e2e::answerParent(Json{{"n", 0}, {"ready", true}, {"slot", slot.toStdString()}});

  // A command waits on the window's states while it runs: the next one is read after its answer.
  ASSERT_TRUE(tamrix::testing::e2e::serveParent([&](const Json& command) { return run(instance, slot, command); },
                                                kWholeRunBound));
  tamrix::testing::saveScreenshot(instance.app().window(), "two_accounts_b");
}

// --- The parent run: account A -----------------------------------------------------------------

// Account B's process: this test program again, running only `TwoAccountsPeer.DISABLED_Account`,
// with standard folders of its own: nothing of account A's instance is shared but the service.
class Peer : public tamrix::testing::e2e::ChildProgram {
public:
  Peer(const QString& server, const QString& root)
      : ChildProgram(kPeerTest, root, {{kPeerServerEnv, server}, {kPeerRootEnv, root + "/data"}}) {}

  // Looks at B's window until `holds` is true of what it shows; the last look either way.
  Json lookUntil(const std::function<bool(const Json&)>& holds, std::chrono::milliseconds timeout) {
    const Json reply = callUntil(
        Json{{"do", "look"}},
        [&](const Json& answer) {
          return answer.contains("seen") && answer.at("seen").is_object() && holds(answer.at("seen"));
        },
        timeout);
    return reply.is_object() && reply.contains("seen") ? reply.at("seen") : Json::object();
  }
};

using tamrix::testing::e2e::ran;

const Json* messageWith(const Json& seen, const QString& text) {
  if (!seen.is_object() || !seen.contains("messages")) return nullptr;
  for (const Json& message : seen.at("messages"))
    if (message.value("text", std::string()) == text.toStdString()) return &message;
  return nullptr;
}

const Json* rowOf(const Json& seen, int64_t chat) {
  if (!seen.is_object() || !seen.contains("rows")) return nullptr;
  for (const Json& row : seen.at("rows"))
    if (row.value("chat", int64_t(0)) == chat) return &row;
  return nullptr;
}

// What a recorded body may never hold: the message's text as plain words, or the files' bytes.
struct Leaks {
  QByteArray photo;
  QByteArray pdf;

  // Base64 and hex letters run together; the text as a word of its own is plain text.
  static bool holdsWord(const QByteArray& bytes, const QString& word) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError()) return false;  // binary: ciphertext, not words
    const QRegularExpression plain("(^|[^A-Za-z0-9+/=_-])" + QRegularExpression::escape(word) +
                                   "([^A-Za-z0-9+/=_-]|$)");
    return plain.match(text).hasMatch();
  }
  // A file's leading bytes, a stretch from its middle, and the signatures of what an image or a
  // document is re-encoded to before upload.
  bool holdsFileBytes(const QByteArray& bytes) const {
    for (const QByteArray& file : {photo, pdf}) {
      if (bytes.contains(file.left(48)) || bytes.contains(file.mid(file.size() / 2, 48))) return true;
    }
    for (const QByteArray& signature :
         {QByteArray("\x89PNG\r\n\x1a\n", 8), QByteArray("\xFF\xD8\xFF\xE0", 4), QByteArray("\xFF\xD8\xFF\xDB", 4),
          QByteArray("\xFF\xD8\xFF\xE1", 4), QByteArray("%PDF-")}) {
      if (bytes.contains(signature)) return true;
    }
    return false;
  }
  // The parts of a multipart body, else the body itself.
  static QList<QByteArray> partsOf(const tamrix::testing::RecordedRequest& request) {
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/") || at < 0) return {request.body};
    QByteArray boundary = type.mid(at + 9).trimmed();
    if (boundary.startsWith('"')) boundary = boundary.mid(1).chopped(1);
    QList<QByteArray> parts;
    qsizetype from = 0;
    const QByteArray mark = "--" + boundary;
    while ((from = request.body.indexOf(mark, from)) >= 0) {
      from += mark.size();
      const qsizetype next = request.body.indexOf(mark, from);
      QByteArray part = request.body.mid(from, next < 0 ? -1 : next - from);
      const qsizetype headEnd = part.indexOf("\r\n\r\n");
      if (headEnd >= 0) parts << part.mid(headEnd + 4);
      if (next < 0) break;
    }
    return parts;
  }
};

class TwoAccounts : public ::testing::Test {
protected:
  void SetUp() override {
    routes = tamrix::testing::installDevRoutes(server);
    routes.contacts->setListsEveryAccount(true);
    ASSERT_TRUE(server.start());
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
    ASSERT_TRUE(QDir().mkpath(root.path() + "/a") && QDir().mkpath(root.path() + "/b") &&
                QDir().mkpath(root.path() + "/files"));
  }
  void TearDown() override { tamrix::AppConfig::resetForTests(); }

  // A photo and a PDF as a person would pick them, with bytes of their own.
  void makeFiles() {
    QImage photo(320, 240, QImage::Format_RGB32);
    QPainter painter(&photo);
    for (int y = 0; y < 240; y += 8) {
      for (int x = 0; x < 320; x += 8) painter.fillRect(x, y, 8, 8, QColor::fromHsv((x * 3 + y) % 360, 160, 220));
    }
    painter.end();
    photoPath = root.path() + "/files/photo.png";
    ASSERT_TRUE(photo.save(photoPath, "PNG"));
    pdfPath = root.path() + "/files/report.pdf";
    {
      QPdfWriter writer(pdfPath);
      writer.setTitle("Tamrix two-account report");
      QPainter page(&writer);
      page.drawText(QPointF(200, 400), QStringLiteral("Отчёт для второго аккаунта"));
    }
    QFile photoFile(photoPath), pdfFile(pdfPath);
    ASSERT_TRUE(photoFile.open(QIODevice::ReadOnly) && pdfFile.open(QIODevice::ReadOnly));
    leaks.photo = photoFile.readAll();
    leaks.pdf = pdfFile.readAll();
    ASSERT_GT(leaks.pdf.size(), 200);
  }

  // Drops the file on A's composer, as from the file manager, and sends it.
  void sendFile(ProgramInstance& a, const QString& path, int messagesOnServer) {
    tamrix::ChatConversationScreen* screen = a.conversationScreen();
    ASSERT_TRUE(screen && screen->composer());
    tamrix::ChatInputBar* bar = screen->composer();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &drop);
    ASSERT_TRUE(waitUntil([&] { return screen->composerState()->pendingAttachments().size() == 1; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return bar->sendButton()->isVisible() && bar->sendButton()->isEnabled(); }, 10s));
    bar->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return routes.chats->chat(chat)->messages.size() == size_t(messagesOnServer); }, 30s))
        << path.toStdString();
  }

  // Waits until the service has sent `account` the chat's newest message on every channel the
  // account listens on: the realtime WebSocket, and the event stream when it keeps one open. A
  // count read after that has had every copy of the message to count.
  bool newestReached(const QString& account) {
    const Json newest = routes.chats->chat(chat)->messages.back();
    const Json id = newest.value("id", Json());
    const Json uuid = newest.value("uuid", Json());
    return waitUntil(
        [&] {
          bool realtime = false, stream = false, listens = false;
          for (const tamrix::testing::RecordedFrame& frame : server.frames()) {
            if (!frame.fromService || frame.account != account) continue;
            const bool sse = frame.channel == tamrix::testing::RecordedFrame::Channel::serverSentEvents;
            listens = listens || sse;
            QByteArray text = frame.bytes.trimmed();
            if (sse && text.startsWith("data:")) text = text.mid(5).trimmed();
            const Json event = tamrix::parseJson(text).value_or(Json());
            if (!event.is_object() || event.value("type", std::string()) != "chat_message") continue;
            if (sse && event.value("message_id", Json()) == uuid) stream = true;
            if (!sse && event.value("data", Json::object()).value("id", Json()) == id) realtime = true;
          }
          return realtime && (stream || !listens);
        },
        20s);
  }

  // The unread count of A's row of the chat and of its chats tab, once both show `count` (the
  // service having sent A the newest message everywhere): what they show then.
  std::pair<int, int> unreadOnA(ProgramInstance& a, int count) {
    EXPECT_TRUE(newestReached(slotA));
    waitUntil([&] { return rowUnread(a, chat) == count && tabBadge(a) == count; }, 20s);
    QCoreApplication::processEvents();
    return {rowUnread(a, chat).value_or(-1), tabBadge(a).value_or(-1)};
  }

  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  tamrix::testing::TempDir root;
  QString slotA;
  QString photoPath;
  QString pdfPath;
  Leaks leaks;
  int64_t chat = 0;
};

TEST_F(TwoAccounts, TextPhotoAndFileReachTheOtherAccountEncryptedAndEveryChangeFollowsLive) {
  Watchdog watchdog(kWholeRunBound);
  makeFiles();
  // B signs up first; A, fresh too, finds B among its contacts from its first sync.
  Peer peer(server.baseUrl(), root.path() + "/b");
  const Json ready = peer.ready(90s);
  ASSERT_TRUE(ready.is_object()) << peer.output();
  const QString slotB = QString::fromStdString(ready.value("slot", std::string()));
  ASSERT_FALSE(slotB.isEmpty());
  ProgramInstance a(root.path() + "/a");
  slotA = a.createAccount();
  ASSERT_FALSE(slotA.isEmpty());
  // Both run with the main window's wiring: the router of server events hears them too.
  EXPECT_NE(a.graph().notificationService(), nullptr);

  // B already has a chat with a third account, so A's chat has to come to the top of B's list.
  const QString slotC = routes.auth->addAccount(QByteArray(32, '\x07'));
  tamrix::SystemClock clock;
  tamrix::ApiService third(
      tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(slotC), &clock});
  const Json older = runTask(third.post(
      QStringLiteral("/chat"), Json{{"type", "direct"}, {"member_slot_ids", Json::array({slotB.toStdString()})}}));
  const int64_t olderChat = older.at("id").get<int64_t>();
  runTask(third.post(QStringLiteral("/chat/%1/messages").arg(olderChat), Json{{"text", "старый чат"}}));
  ASSERT_TRUE(peer.lookUntil([&](const Json& seen) { return rowOf(seen, olderChat) != nullptr; }, 30s).is_object());

  // A opens the add-chat popover from the chat list's add button, picks "Индивидуальный", finds B
  // among its contacts in the direct chat sheet ("Личный чат") and opens the chat.
  {
    QWidget* window = a.app().window();
    tamrix::ChatScreen* chats = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
          chats = a.chatScreen();
          return chats && chats->addButton() && chats->addButton()->isVisible() &&
                 chats->addButton()->appearance() >= 1;
        },
        20s))
        << "no add button on A's chat list";
    tamrix::AddChatButton* add = chats->addButton();
    QTest::mouseClick(add, Qt::LeftButton, {}, add->buttonRect().center().toPoint());
    tamrix::AddChatEntryContent* entries = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
          auto* popover = window->findChild<tamrix::GlassOverlay*>(QStringLiteral("add_chat_menu"));
          entries = popover ? popover->findChild<tamrix::AddChatEntryContent*>() : nullptr;
          return entries && entries->isVisible() && !entries->rowRects().empty();
        },
        10s))
        << "the add button opened no popover";
    std::optional<QRectF> direct;
    {
      const std::vector<QRectF> rects = entries->rowRects();
      size_t at = 0;
      for (const tamrix::CompactMenuSection& section : entries->sections()) {
        for (const tamrix::CompactMenuRow& row : section.rows) {
          if (row.action == int(tamrix::AddChatEntryAction::direct) && at < rects.size()) direct = rects[at];
          ++at;
        }
      }
    }
    ASSERT_TRUE(direct.has_value()) << "the popover offers no direct chat";
    QTest::mouseClick(entries, Qt::LeftButton, {}, direct->center().toPoint());
    QPointer<tamrix::CreateDirectChatSheet> sheet;
    ASSERT_TRUE(waitUntil(
        [&] {
          sheet = window->findChild<tamrix::CreateDirectChatSheet*>();
          return sheet && sheet->isVisible();
        },
        10s))
        << "\"Индивидуальный\" opened no direct chat sheet";
    std::optional<tamrix::CreateDirectChatResult> created;
    const QMetaObject::Connection finished =
        QObject::connect(sheet, &tamrix::CreateDirectChatSheet::finished, [&](auto result) { created = result; });
    tamrix::ChatParticipantRows* rows = sheet->picker()->rowsView();
    const auto rowOfB = [&]() -> std::optional<int> {
      for (size_t i = 0; i < rows->rows().size(); ++i)
        if (rows->rows()[i].slotId == slotB) return int(i);
      return std::nullopt;
    };
    // The sheet lists the contact book as it is and syncs it with the service behind; when the
    // book had not been synced yet, B shows once the sheet loads again after that sync. No widget
    // of an open sheet loads it again (a person would close and reopen it), so that one reload is
    // the sheet's own call; the pick and the submit are taps.
    QPointer<tamrix::ContactsService> contacts(&a.graph().contacts());
    bool reloaded = false;
    ASSERT_TRUE(waitUntil(
        [&] {
          if (!sheet) return false;
          if (rowOfB()) return true;
          if (!reloaded && !sheet->state().isLoadingContacts() && contacts->lastSyncOutcome() == QStringLiteral("ok")) {
            reloaded = true;
            sheet->state().loadContacts();
          }
          return false;
        },
        20s))
        << "B is not among A's contacts";
    QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(*rowOfB()).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return sheet && sheet->state().selectedIds() == QStringList{slotB}; }, 5s))
        << "the tap on B's row selected nothing";
    ASSERT_TRUE(waitUntil([&] { return sheet && sheet->footer()->canSubmit(); }, 5s));
    QTest::mouseClick(sheet->footer(), Qt::LeftButton, {}, sheet->footer()->submitRect().center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return created.has_value() && created->chatId > 0; }, 20s));
    chat = created->chatId;
    QObject::disconnect(finished);
  }
  ASSERT_NE(routes.chats->chat(chat), nullptr);
  // The created chat opens by itself.
  ASSERT_TRUE(waitUntil(
      [&] {
        return a.conversation() && a.conversation()->chatId == chat && a.conversationScreen() &&
               a.conversationScreen()->composer();
      },
      20s));

  // The conversation attaches its voice services, so its empty composer offers the capture toggle.
  EXPECT_TRUE(waitUntil(
      [&] {
        tamrix::ChatInputBar* bar = a.conversationScreen()->composer();
        return bar->captureToggle() && bar->captureToggle()->isVisibleTo(bar);
      },
      10s));

  // "hi", a photo and a PDF, each through A's composer.
  QPlainTextEdit* field = a.conversationScreen()->composer()->field();
  tamrix::testing::typeText(field, kHello);
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return routes.chats->chat(chat)->messages.size() == 1; }, 30s));
  sendFile(a, photoPath, 2);
  sendFile(a, pdfPath, 3);

  // B's list shows the chat first, with the three unread, each counted once however many ways it
  // came; the chats tab adds the older chat's one.
  const auto unreadOnB = [&](int count) {
    EXPECT_TRUE(newestReached(slotB));
    peer.lookUntil(
        [&](const Json& s) {
          const Json* row = rowOf(s, chat);
          return row && row->value("unread", -1) == count && s.value("tab", -1) == count + 1;
        },
        40s);
    return peer.lookUntil([](const Json&) { return true; }, 10s);
  };
  Json seen = unreadOnB(3);
  ASSERT_EQ(seen.value("rows", Json::array()).size(), 2u) << tamrix::dumpJson(seen).toStdString() << peer.output();
  EXPECT_EQ(seen["rows"][0].value("chat", int64_t(0)), chat) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(seen["rows"][0].value("unread", 0), 3) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(seen["rows"][1].value("chat", int64_t(0)), olderChat);
  EXPECT_EQ(seen["rows"][1].value("unread", 0), 1) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(seen.value("tab", -1), 4) << tamrix::dumpJson(seen).toStdString();
  EXPECT_TRUE(seen.value("wired", false));

  // B opens the chat: a text bubble, an image and a file row, decrypted.
  ASSERT_TRUE(ran(peer.call(Json{{"do", "open"}, {"chat", chat}}))) << peer.output();
  seen = peer.lookUntil(
      [&](const Json& s) {
        const Json messages = s.value("messages", Json::array());
        if (messages.size() != 3) return false;
        for (const Json& m : messages)
          if (!m.value("shown", false) || m.value("kind", std::string()) == "none") return false;
        return true;
      },
      40s);
  const Json messages = seen.value("messages", Json::array());
  ASSERT_EQ(messages.size(), 3u) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(messages[0].value("text", std::string()), kHello.toStdString());
  std::vector<std::string> kinds;
  for (const Json& m : messages) {
    kinds.push_back(m.value("kind", std::string()));
    EXPECT_FALSE(m.value("mine", true));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"text", "media", "file"})) << tamrix::dumpJson(seen).toStdString();
  const std::string conversation = seen.value("conversation", std::string());

  // The picture B's row shows and the PDF its row's page was made from are A's bytes, decrypted.
  for (const auto& [index, bytes] : {std::pair{size_t(1), &leaks.photo}, std::pair{size_t(2), &leaks.pdf}}) {
    const Json shown = peer.call(Json{{"do", "bytes"}, {"id", messages[index].value("id", std::string())}}, 40s);
    ASSERT_TRUE(ran(shown)) << tamrix::dumpJson(shown).toStdString() << peer.output();
    EXPECT_EQ(shown.value("size", 0), bytes->size()) << messages[index].value("kind", std::string());
    EXPECT_EQ(shown.value("sha256", std::string()),
              QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex().toStdString())
        << messages[index].value("kind", std::string());
  }

  // B fetched each of the two files once, whoever of its views asked for it: the row, its picture
  // and the page of the PDF share one download a file.
  int files = 0;
  for (const Json& message : routes.chats->chat(chat)->messages) {
    const Json file = message.value("file_id", Json());
    const std::string fileId = file.is_string() ? file.get<std::string>() : file.is_number() ? file.dump() : "";
    if (fileId.empty()) continue;
    ++files;
    int byB = 0;
    for (const auto& request :
         server.requestsTo(QStringLiteral("/api/v1/files/%1/download").arg(QString::fromStdString(fileId))))
      if (request.method == "GET" && routes.auth->slotOfBearer(request) == slotB) ++byB;
    EXPECT_EQ(byB, 1) << "downloads of " << fileId << " by B";
  }
  EXPECT_EQ(files, 2) << "the photo and the PDF";

  // B has read A's messages: A's open conversation shows "hi" as read.
  tamrix::ChatController* controllerA = a.conversation();
  ASSERT_NE(controllerA, nullptr);
  // Read as A sees it: the message, and the ticks its bubble paints (the list keeps a measured
  // bubble until its row changes, so the two can differ).
  const auto readOnA = [&](const QString& content) {
    for (const tamrix::Message& message : controllerA->timeline().messages()) {
      if (message.content != content) continue;
      if (!message.isRead || !a.conversationScreen()) return false;
      tamrix::MessageListView& list = a.conversationScreen()->list();
      list.layoutWindow();
      const tamrix::MessageBubbleGeometry* bubble = list.bubbleGeometry(message.stableMessageId());
      return bubble && bubble->displayStatus == tamrix::MessageDisplayStatus::read;
    }
    return false;
  };
  // Within 3 s of B showing the chat, as a person waiting for the tick sees it.
  EXPECT_TRUE(waitUntil([&] { return readOnA(kHello); }, tamrix::testing::scaled(3s)))
      << "A's tick of \"hi\" stayed unread";
  // A's row of the chat, its last message A's own PDF, turns read with the bubbles: B read all of
  // them at once by showing the chat, not one by one.
  EXPECT_TRUE(
      waitUntil([&] { return rowStatus(a, chat) == tamrix::MessageDisplayStatus::read; }, tamrix::testing::scaled(3s)))
      << "A's row kept its last message unread after B read the chat";

  // B replies to "hi": A's conversation shows the reply with what it answers, A's list its preview.
  const Json replied = peer.call(Json{{"do", "reply"}, {"to", kHello.toStdString()}, {"text", kReply.toStdString()}});
  ASSERT_TRUE(ran(replied)) << tamrix::dumpJson(replied).toStdString() << peer.output();
  const auto replyOnA = [&]() -> std::optional<tamrix::Message> {
    for (const tamrix::Message& message : controllerA->timeline().messages())
      if (message.content == kReply) return message;
    return std::nullopt;
  };
  ASSERT_TRUE(waitUntil([&] { return replyOnA().has_value(); }, 30s));
  const tamrix::Message reply = *replyOnA();
  EXPECT_TRUE(waitUntil([&] { return a.shownAsMine(reply.stableMessageId()) == false; }, 10s));
  // The reply names what it answers, and its bubble paints the quote over the reply.
  ASSERT_TRUE(reply.replyToMessage) << "A shows the reply without what it answers";
  EXPECT_EQ(reply.replyToMessage->content, kHello);
  const auto quoteOnA = [&]() -> QString {
    const tamrix::MessageBubbleGeometry* geometry =
        a.conversationScreen()->list().bubbleGeometry(reply.stableMessageId());
    return geometry && !geometry->reply.isEmpty() ? geometry->replyText : QString();
  };
  EXPECT_TRUE(waitUntil([&] { return quoteOnA().contains(kHello); }, 10s)) << quoteOnA().toStdString();
  tamrix::ChatListController* listA = a.graph().chatList().controller();
  ASSERT_NE(listA, nullptr);
  const auto itemOnA = [&]() -> std::optional<tamrix::ChatListItemVM> {
    for (const auto& item : listA->items())
      if (item.chatId == chat) return item;
    return std::nullopt;
  };
  EXPECT_TRUE(waitUntil([&] { return itemOnA() && itemOnA()->preview.contains(kReply); }, 20s));
  // Received in the open conversation, the reply is read at once.
  EXPECT_TRUE(newestReached(slotA));
  QCoreApplication::processEvents();
  ASSERT_TRUE(itemOnA().has_value());
  EXPECT_EQ(itemOnA()->unreadCount, 0);

  // A reacts to "hi", edits it and deletes the PDF for everyone; B sees each in the open chat.
  const auto mineOnA = [&](const QString& content, tamrix::MessageType type) -> std::optional<tamrix::Message> {
    for (const tamrix::Message& message : controllerA->timeline().messages())
      if (a.shownAsMine(message.stableMessageId()) == true && message.type == type &&
          (content.isEmpty() || message.content == content))
        return message;
    return std::nullopt;
  };
  // Each through the message's glass menu, opened by a right click on its row.
  tamrix::ChatConversationScreen* screenA = a.conversationScreen();
  std::string why;
  const std::optional<tamrix::Message> hello = mineOnA(kHello, tamrix::MessageType::text);
  ASSERT_TRUE(hello.has_value());
  tamrix::GlassContextMenu* menu = openMessageMenu(screenA, hello->stableMessageId(), why);
  ASSERT_NE(menu, nullptr) << why;
  ASSERT_TRUE(chooseInMenu(menu, kReaction, true, why)) << why;
  seen = peer.lookUntil(
      [&](const Json& s) {
        const Json* hello = messageWith(s, kHello);
        return hello && hello->value("reactions", Json::array()) == Json::array({kReaction.toStdString()});
      },
      30s);
  ASSERT_NE(messageWith(seen, kHello), nullptr) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(messageWith(seen, kHello)->value("reactions", Json::array()), Json::array({kReaction.toStdString()}));

  // "Редактировать" puts the text into the composer's edit banner; the change goes from there.
  menu = openMessageMenu(screenA, hello->stableMessageId(), why);
  ASSERT_NE(menu, nullptr) << why;
  ASSERT_TRUE(chooseInMenu(menu, QStringLiteral("Редактировать"), false, why)) << why;
  ASSERT_TRUE(waitUntil([&] { return field->toPlainText() == kHello; }, 10s));
  field->moveCursor(QTextCursor::End);
  tamrix::testing::typeText(field, kEdited.mid(kHello.size()));
  QTest::keyClick(field, Qt::Key_Return);
  seen = peer.lookUntil(
      [&](const Json& s) {
        const Json* edited = messageWith(s, kEdited);
        return edited && edited->value("edited", false) && messageWith(s, kHello) == nullptr;
      },
      30s);
  ASSERT_NE(messageWith(seen, kEdited), nullptr) << tamrix::dumpJson(seen).toStdString();
  EXPECT_TRUE(messageWith(seen, kEdited)->value("edited", false));

  const std::optional<tamrix::Message> pdf = mineOnA({}, tamrix::MessageType::file);
  ASSERT_TRUE(pdf.has_value());
  // "Удалить", then "Удалить у всех" of the scope sheet that follows.
  menu = openMessageMenu(screenA, pdf->stableMessageId(), why);
  ASSERT_NE(menu, nullptr) << why;
  ASSERT_TRUE(chooseInMenu(menu, QStringLiteral("Удалить"), false, why)) << why;
  tamrix::ConversationActionTile* everyone = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        everyone = nullptr;
        for (auto* overlay : a.app().window()->findChildren<tamrix::GlassOverlay*>()) {
          if (overlay->isClosing()) continue;
          for (auto* tile : overlay->findChildren<tamrix::ConversationActionTile*>())
            if (tile->label() == QStringLiteral("Удалить у всех") && tile->isVisible()) everyone = tile;
        }
        return everyone != nullptr;
      },
      10s))
      << "no \"Удалить у всех\" after \"Удалить\"";
  QTest::mouseClick(everyone, Qt::LeftButton, {}, everyone->rect().center());
  ASSERT_TRUE(waitUntil([&] { return routes.chats->chat(chat)->messages.size() == 3; }, 20s))
      << "the service still holds the PDF";
  EXPECT_TRUE(waitUntil(
      [&] {
        for (const tamrix::Message& message : controllerA->timeline().messages())
          if (message.stableMessageId() == pdf->stableMessageId()) return false;
        return true;
      },
      10s))
      << "A still shows the PDF";
  seen = peer.lookUntil(
      [&](const Json& s) {
        const Json messages = s.value("messages", Json::array());
        return messages.size() == 3 && std::none_of(messages.begin(), messages.end(), [](const Json& m) {
                 return m.value("kind", std::string()) == "file";
               });
      },
      30s);
  const Json left = seen.value("messages", Json::array());
  ASSERT_EQ(left.size(), 3u) << tamrix::dumpJson(seen).toStdString();
  std::vector<std::string> leftKinds;
  for (const Json& m : left) leftKinds.push_back(m.value("kind", std::string()));
  EXPECT_EQ(leftKinds, (std::vector<std::string>{"text", "media", "text"})) << tamrix::dumpJson(seen).toStdString();
  // All of it reached the conversation B opened once.
  EXPECT_EQ(seen.value("conversation", std::string()), conversation);

  // Back on B's list the chat has nothing unread, on its row and on the chats tab.
  ASSERT_TRUE(ran(peer.call(Json{{"do", "home"}}))) << peer.output();
  seen = peer.lookUntil(
      [&](const Json& s) {
        const Json* row = rowOf(s, chat);
        return row && row->value("unread", -1) == 0 && s.value("tab", -1) == 1;
      },
      30s);
  ASSERT_NE(rowOf(seen, chat), nullptr) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(rowOf(seen, chat)->value("unread", -1), 0) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(seen.value("tab", -1), 1) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(routes.chats->unreadCount(chat, slotB), 0);

  // A writes once more while B looks at its list: one unread on B's row, one more on its tab.
  ASSERT_TRUE(sendText(a, kLater));
  ASSERT_TRUE(waitUntil([&] { return routes.chats->chat(chat)->messages.size() == 4; }, 30s));
  seen = unreadOnB(1);
  ASSERT_NE(rowOf(seen, chat), nullptr) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(rowOf(seen, chat)->value("unread", -1), 1) << tamrix::dumpJson(seen).toStdString();
  EXPECT_EQ(seen.value("tab", -1), 2) << tamrix::dumpJson(seen).toStdString();
  // B reads it; A's tick turns to read while both conversations stay open.
  ASSERT_TRUE(ran(peer.call(Json{{"do", "open"}, {"chat", chat}}))) << peer.output();
  ASSERT_NE(messageWith(peer.lookUntil([&](const Json& s) { return messageWith(s, kLater) != nullptr; }, 30s), kLater),
            nullptr);
  EXPECT_TRUE(waitUntil([&] { return readOnA(kLater); }, tamrix::testing::scaled(3s)))
      << "A's tick of the later message stayed unread";
  // A's row of the chat shows it read as the bubble does.
  EXPECT_TRUE(
      waitUntil([&] { return rowStatus(a, chat) == tamrix::MessageDisplayStatus::read; }, tamrix::testing::scaled(3s)))
      << "A's row kept the later message unread";

  // And the other way: B answers while A looks at its list; A's row and tab show one, then none
  // once A has read it, and B's tick turns to read.
  ASSERT_EQ(goBack(a), "");
  ASSERT_TRUE(ran(peer.call(Json{{"do", "send"}, {"text", kAnswer.toStdString()}}))) << peer.output();
  ASSERT_TRUE(waitUntil([&] { return routes.chats->chat(chat)->messages.size() == 5; }, 30s));
  EXPECT_EQ(unreadOnA(a, 1), std::make_pair(1, 1));
  ASSERT_EQ(openChat(a, chat), "");
  EXPECT_TRUE(waitUntil(
      [&] {
        const tamrix::ChatController* open = a.conversation();
        if (!open) return false;
        for (const tamrix::Message& message : open->timeline().messages())
          if (message.content == kAnswer) return true;
        return false;
      },
      20s));
  seen = peer.lookUntil(
      [&](const Json& s) {
        const Json* answer = messageWith(s, kAnswer);
        return answer && answer->value("read", false);
      },
      30s);
  ASSERT_NE(messageWith(seen, kAnswer), nullptr) << tamrix::dumpJson(seen).toStdString();
  EXPECT_TRUE(messageWith(seen, kAnswer)->value("read", false)) << "B's tick of its answer stayed unread";
  ASSERT_EQ(goBack(a), "");
  EXPECT_EQ(unreadOnA(a, 0), std::make_pair(0, 0));
  EXPECT_EQ(routes.chats->unreadCount(chat, slotA), 0);

  // Nothing either account sent the service, and nothing the service sent either account on its
  // realtime channel or event stream, holds a text (first, edited, the reply, the later ones) or
  // the files in the clear.
  const QString texts[] = {kHello, kReply, kLater, kAnswer};
  for (const auto& request : server.requests()) {
    for (const QByteArray& part : Leaks::partsOf(request)) {
      for (const QString& text : texts)
        EXPECT_FALSE(Leaks::holdsWord(part, text)) << request.method.toStdString() << " " << request.path.toStdString();
      EXPECT_FALSE(leaks.holdsFileBytes(part)) << request.method.toStdString() << " " << request.path.toStdString();
    }
  }
  ASSERT_FALSE(server.frames().empty());
  for (const tamrix::testing::RecordedFrame& frame : server.frames()) {
    for (const QString& text : texts)
      EXPECT_FALSE(Leaks::holdsWord(frame.bytes, text)) << frame.bytes.left(300).toStdString();
    EXPECT_FALSE(leaks.holdsFileBytes(frame.bytes)) << frame.bytes.left(300).toStdString();
  }

  tamrix::testing::saveScreenshot(a.app().window(), "two_accounts_a");
  EXPECT_TRUE(peer.quit()) << peer.output();
}

}  // namespace

}  // namespace two_accounts_test
