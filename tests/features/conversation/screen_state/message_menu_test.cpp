/*
 * Checks what MessageMenu makes of a MessageBubble: the context menu entries, the sheet rows, and
 * the helpers for files, links, info lines, previews and quick reactions. What appears depends on
 * the message and on which bubble callbacks are set, so a bubble left unwired acts as one in
 * selection mode. Calls provides both sides, wire() for the bubble's callbacks and ports() for
 * clipboard, links and info, and writes to lists that the tests compare in order. Those lambdas
 * point at the Calls object, which therefore has to outlive the entries. Toasts do not pass
 * through it and are read from a ToastRecorder.
 */
#include "features/conversation/screen_state/message_menu.h"

#include "core/clock.h"
#include "support/toast_recorder.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrix::message_menu_test {
namespace {

using Kind = MessageMenu::Kind;
using testing::ToastRecorder;

// What each action and port was asked to do, in order.
struct Calls {
  QStringList log;
  // Kept apart from log, so the order of a copy relative to the other actions is not recorded.
  QStringList clipboard;

  MessageMenu::Ports ports() {
    MessageMenu::Ports p;
    p.setClipboardText = [this](const QString& text) { clipboard << text; };
    p.openWebLink = [this](const QUrl& url) { log << "web:" + url.toString(); };
    p.openAppLink = [this](const QUrl& url) { log << "app:" + url.toString(); };
    p.createShareLink = [this](const QString& id) { log << "link:" + id; };
    p.showInfo = [this] { log << "info"; };
    // Has no trailing slash; a relative file URL such as "/files/d" brings its own.
    p.baseUrl = "http://127.0.0.1:8080";
    return p;
  }
  // Every action of a bubble outside selection mode.
  void wire(MessageBubble& b) {
    auto on = [this](QString name) { return [this, name] { log << name; }; };
    b.onReply = on("reply");
    b.onEdit = on("edit");
    b.onDelete = on("delete");
    b.onForward = on("forward");
    b.onToggleNotes = on("notes");
    b.onSelect = on("select");
    b.onReaction = [this](const QString& emoji) { log << "react:" + emoji; };
    b.onFileAction = [this](const Message& m, const QString& url, const QString& name,
                            const std::optional<QString>& mime) {
      // The id goes in first, then the three strings are filled in one pass. A percent sign
      // followed by digits in the URL or name is therefore not mistaken for a placeholder. A
      // missing MIME type shows as "-".
      log << QStringLiteral("file:%1 %2 %3 %4").arg(m.id).arg(url, name, mime.value_or("-"));
    };
  }
};

Message messageOf(MessageType type, QString content, Json metadata = nullptr) {
  Message m;
  m.id = 7;
  m.uuid = "u-7";
  m.type = type;
  m.content = std::move(content);
  // Without this test a message given no metadata would point at a JSON null instead of keeping
  // its default.
  if (!metadata.is_null()) m.metadata = std::make_shared<const Json>(std::move(metadata));
  return m;
}

Json fileMeta(Json file) { return Json{{"file", std::move(file)}}; }

// Keeps the order of the entries, so a menu with the right labels in the wrong order fails too.
QStringList labels(const std::vector<MessageMenu::Entry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.label;
  return out;
}
QStringList labels(const std::vector<MessageMenu::SheetRow>& rows) {
  QStringList out;
  for (const auto& r : rows) out << r.label;
  return out;
}

struct ItemsCase {
  const char* name;
  Message message;
  bool mine;
  bool wired;  // false: selection mode, every action absent
  bool savedToNotes;
  QStringList context;
  QStringList sheet;
  // Has a default so that rows outside the notes chat can leave it out; only the last row sets it.
  bool inNotesChat = false;
};

TEST(MessageMenuItems, KindsTimesActions) {
  // The two differ in more than the id: the first URL is relative and the second absolute, and
  // both resolve. An id alone is not enough for "Создать ссылку", as the row with id f1 and no URL
  // shows.
  const Json withId = fileMeta({{"id", "f1"}, {"name", "a.pdf"}, {"url", "/api/v1/files/f1/download"}});
  const Json withoutId = fileMeta({{"name", "a.pdf"}, {"url", "https://cdn.example/a.pdf"}});
  // A wired callback is necessary for some entries but not sufficient: the own call has edit,
  // forward and notes wired and shows none of them, and edit is absent from another's text. The
  // two lists also differ on purpose over copying. The context menu leaves it out for blank or
  // empty content, while the sheet offers it there; a call gets it in neither.
  const ItemsCase cases[] = {
      {"own call",
       messageOf(MessageType::call, "[call:{}]"),
       true,
       true,
       false,
       {"Ответить", "Закрепить", "Выбрать", "Информация", "Удалить"},
       {"Ответить", "Информация", "Удалить"}},
      {"call without actions",
       messageOf(MessageType::call, "[call:{}]"),
       false,
       false,
       false,
       {"Закрепить", "Пожаловаться", "Информация"},
       {"Информация"}},
      {"own text with a link",
       messageOf(MessageType::text, "see https://a.example/x"),
       true,
       true,
       false,
       {"Ответить", "Копировать", "Переслать", "Добавить в заметки", "Открыть ссылку", "Копировать ссылку",
        "Редактировать", "Закрепить", "Выбрать", "Информация", "Удалить"},
       {"Ответить", "Переслать", "Редактировать", "Копировать", "Информация", "Удалить"}},
      {"another's text kept in notes",
       messageOf(MessageType::text, "hello"),
       false,
       true,
       true,
       {"Ответить", "Копировать", "Переслать", "Убрать из заметок", "Закрепить", "Пожаловаться", "Выбрать",
        "Информация", "Удалить"},
       {"Ответить", "Переслать", "Копировать", "Информация", "Удалить"}},
      {"blank text",
       messageOf(MessageType::text, "   "),
       false,
       false,
       false,
       {"Закрепить", "Пожаловаться", "Информация"},
       {"Копировать", "Информация"}},
      {"file with an id",
       messageOf(MessageType::file, "a.pdf", withId),
       false,
       true,
       false,
       {"Ответить", "Копировать", "Переслать", "Добавить в заметки", "Действия с файлом", "Создать ссылку", "Закрепить",
        "Пожаловаться", "Выбрать", "Информация", "Удалить"},
       {"Ответить", "Переслать", "Открыть файл", "Создать ссылку", "Копировать", "Информация", "Удалить"}},
      {"file without an id",
       messageOf(MessageType::file, "", withoutId),
       false,
       true,
       false,
       {"Ответить", "Переслать", "Добавить в заметки", "Действия с файлом", "Закрепить", "Пожаловаться", "Выбрать",
        "Информация", "Удалить"},
       {"Ответить", "Переслать", "Открыть файл", "Копировать", "Информация", "Удалить"}},
      {"file without a URL",
       messageOf(MessageType::file, "", fileMeta({{"id", "f1"}, {"name", "a.pdf"}})),
       false,
       true,
       false,
       {"Ответить", "Переслать", "Добавить в заметки", "Закрепить", "Пожаловаться", "Выбрать", "Информация", "Удалить"},
       {"Ответить", "Переслать", "Копировать", "Информация", "Удалить"}},
      // Selection mode: the menu still copies, links, pins, reports others' messages and informs.
      {"selection mode",
       messageOf(MessageType::text, "www.example.org"),
       false,
       false,
       false,
       {"Копировать", "Открыть ссылку", "Копировать ссылку", "Закрепить", "Пожаловаться", "Информация"},
       {"Копировать", "Информация"}},
      {"selection mode, an own file",
       messageOf(MessageType::image, "", withId),
       true,
       false,
       false,
       {"Создать ссылку", "Закрепить", "Информация"},
       {"Создать ссылку", "Копировать", "Информация"}},
      // Nothing in the notes chat is someone else's to report, whoever the row's sender reads as.
      {"a note read as another's",
       messageOf(MessageType::text, "заметка"),
       false,
       false,
       false,
       {"Копировать", "Закрепить", "Информация"},
       {"Копировать", "Информация"},
       true},
  };
  for (const ItemsCase& c : cases) {
    Calls calls;
    MessageBubble b;
    b.message = c.message;
    b.isMine = c.mine;
    b.isSavedToNotes = c.savedToNotes;
    b.isInNotesChat = c.inNotesChat;
    if (c.wired) calls.wire(b);
    // The ports are passed even for an unwired bubble, which is why copying, links and info remain
    // there while reply or delete vanish.
    EXPECT_EQ(labels(MessageMenu::contextEntries(b, calls.ports())), c.context) << c.name;
    EXPECT_EQ(labels(MessageMenu::sheetRows(b, calls.ports())), c.sheet) << c.name;
  }
}

TEST(MessageMenuItems, EachEntryDoesItsOwnThing) {
  // Declared before the recorder that uses it, so it is destroyed after it.
  ManualClock clock;
  ToastRecorder toasts(clock);
  Calls calls;
  MessageBubble b;
  // The outer spaces show whether the copy is trimmed, and the comma after the first address must
  // not become part of the link.
  b.message = messageOf(MessageType::text, "  two: http://one.example/a, https://two.example/b  ");
  b.isMine = true;
  calls.wire(b);
  const auto entries = MessageMenu::contextEntries(b, calls.ports());
  QStringList shown;
  for (const auto& e : entries) {
    ASSERT_TRUE(e.action) << e.label.toStdString();
    EXPECT_EQ(e.destructive, e.kind == Kind::remove) << e.label.toStdString();
    e.action();
    // Collected right after each action, so the toasts stand in the order of their entries.
    shown << toasts.take();
  }
  // Eleven entries ran but only eight appear here. The two copies went to the clipboard list, and
  // the pin entry only raised the toast that a feature is in development.
  EXPECT_EQ(calls.log,
            (QStringList{"reply", "forward", "notes", "web:http://one.example/a", "edit", "select", "info", "delete"}));
  // The text is copied as it stands, untrimmed; the link is the first one.
  EXPECT_EQ(calls.clipboard, (QStringList{b.message.content, "http://one.example/a"}));
  EXPECT_EQ(shown, (QStringList{"Текст скопирован", "Ссылка скопирована", "Функция в разработке"}));

  // A report, of someone else's message, is only announced.
  b.isMine = false;
  // Assigning empties the lists but keeps the object at its address, so the callbacks wired into
  // the bubble above still write here.
  calls = {};
  for (const auto& e : MessageMenu::contextEntries(b, calls.ports())) {
    if (e.kind == Kind::report) e.action();
  }
  EXPECT_TRUE(calls.log.isEmpty());
  EXPECT_EQ(toasts.take(), QStringList{"Функция в разработке"});

  // The sheet copies a blank text unchanged.
  calls = {};
  b.message = messageOf(MessageType::text, "   ");
  // The sheet has its own copy action with a shorter toast than the context menu's.
  for (const auto& row : MessageMenu::sheetRows(b, calls.ports())) {
    if (row.kind == Kind::copy) row.action();
  }
  EXPECT_EQ(calls.clipboard, QStringList{"   "});
  EXPECT_EQ(toasts.take(), QStringList{"Скопировано"});
}

TEST(MessageMenuItems, FileEntriesCarryTheResolvedFile) {
  Calls calls;
  MessageBubble b;
  calls.wire(b);
  // The id is a JSON number here and comes out as the text "42", and the spaces around the URL are
  // gone before it is joined.
  b.message = messageOf(MessageType::file, "отчёт.pdf",
                        fileMeta({{"id", 42}, {"mime", ""}, {"url", " /api/v1/files/42/download "}}));
  for (const auto& e : MessageMenu::contextEntries(b, calls.ports())) {
    if (e.kind == Kind::fileActions || e.kind == Kind::createLink) e.action();
  }
  // No name: the content; an empty MIME type: absent; a relative URL joined to the base.
  EXPECT_EQ(calls.log, (QStringList{"file:7 http://127.0.0.1:8080/api/v1/files/42/download отчёт.pdf -", "link:42"}));
}

// Compares whole payloads, so the fallback for each field is checked together with the URL.
// Without a name the message content serves, as with "v.mp4", and the MIME type stays absent
// instead of being derived from the extension.
TEST(MessageMenuItems, FilePayloadSources) {
  const QString base = "http://127.0.0.1:8080";
  struct Case {
    const char* name;
    Message message;
    std::optional<MessageMenu::FilePayload> payload;
  };
  Message fromAttachment = messageOf(MessageType::image, "photo.jpg");
  fromAttachment.attachments = {"https://cdn.example/p.jpg"};
  // The first row offers three URLs and the one under "url" wins; the next three rows each offer a
  // single other source. A blank URL counts as none, and then the id f1 does not save the payload.
  // A text message yields nothing even with a good URL.
  const Case cases[] = {
      {"map url first",
       messageOf(MessageType::file, "c",
                 Json{{"file",
                       {{"url", "https://x.example/1"},
                        {"public_url", "https://x.example/2"},
                        {"name", "n.txt"},
                        {"mime", "text/plain"},
                        {"id", "f9"}}},
                      {"file_url", "https://x.example/3"}}),
       MessageMenu::FilePayload{"https://x.example/1", "n.txt", "text/plain", "f9"}},
      {"public url", messageOf(MessageType::video, "v.mp4", fileMeta({{"public_url", "https://x.example/2"}})),
       MessageMenu::FilePayload{"https://x.example/2", "v.mp4", std::nullopt, std::nullopt}},
      {"metadata fileUrl", messageOf(MessageType::file, "d.bin", Json{{"fileUrl", "/files/d"}}),
       MessageMenu::FilePayload{base + "/files/d", "d.bin", std::nullopt, std::nullopt}},
      {"attachment", fromAttachment,
       MessageMenu::FilePayload{"https://cdn.example/p.jpg", "photo.jpg", std::nullopt, std::nullopt}},
      {"blank url", messageOf(MessageType::file, "x", fileMeta({{"url", "   "}, {"id", "f1"}})), std::nullopt},
      {"not a file kind", messageOf(MessageType::text, "x", fileMeta({{"url", "https://x.example/1"}})), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageMenu::resolveFilePayload(c.message, base), c.payload) << c.name;
  }
}

TEST(MessageMenuLinks, FirstUrlAndWhereItOpens) {
  const std::pair<const char*, std::optional<QString>> firsts[] = {
      {"see (https://a.example/p).", "https://a.example/p"},
      {"www.example.org, then http://b.example", "https://www.example.org"},
      {"TAMRIX://contact/ABC123 ok", "tamrix://contact/ABC123"},
      {"ftp://files.example/x and mailto:a@b.example", std::nullopt},
      // A match without a host is no link; the next one is.
      {"http:// then https://c.example", "https://c.example"},
      {"", std::nullopt},
  };
  for (const auto& [text, url] : firsts) EXPECT_EQ(MessageMenu::firstUrl(text), url) << text;

  // Only web links leave the program; its own scheme stays inside; nothing else opens.
  Calls calls;
  // Seven inputs leave three log lines. "HTTP" is accepted in capitals and logged in lower case,
  // and the last four reach neither port.
  for (const char* url : {"https://a.example/p", "HTTP://b.example", "tamrix://contact/ABC123", "javascript:alert(1)",
                          "file:///etc/passwd", "ftp://x.example/", "not a url"}) {
    MessageMenu::openLink(url, calls.ports());
  }
  EXPECT_EQ(calls.log, (QStringList{"web:https://a.example/p", "web:http://b.example", "app:tamrix://contact/ABC123"}));
}

TEST(MessageMenuInfo, LinesAndPreview) {
  Message m = messageOf(MessageType::image, "x");
  m.sendStatus = MessageSendStatus::failed;
  // The 59 seconds are cut off, not rounded up, so the line reads 23:30.
  m.timestamp = QDateTime(QDate(2024, 11, 12), QTime(23, 30, 59), Qt::UTC);
  EXPECT_EQ(MessageMenu::infoLines(m),
            (QStringList{"Тип: image", "Статус: failed", "Время: 12.11.2024 23:30", "UUID: u-7"}));
  // Without a uuid its line disappears altogether, leaving three lines instead of an empty value.
  m.uuid.reset();
  m.type = MessageType::call;
  m.sendStatus = MessageSendStatus::sending;
  // The fields as the timestamp holds them, in its own zone.
  m.timestamp = QDateTime(QDate(2025, 3, 5), QTime(9, 7), QTimeZone(3 * 3600));
  EXPECT_EQ(MessageMenu::infoLines(m), (QStringList{"Тип: call", "Статус: sending", "Время: 05.03.2025 09:07"}));

  // Exactly at the limit. Each letter is one UTF-16 unit, so 80 show whole, and an 81st makes the
  // preview the first 80 followed by three dots.
  const QString eighty(80, QChar(u'я'));
  const std::pair<QString, QString> previews[] = {
      {"", "[Пустое]"},
      {eighty, eighty},
      {eighty + "!", eighty + "..."},
      // Counted in UTF-16 units: 40 emojis are 80 units and show whole.
      {QString("😀").repeated(40), QString("😀").repeated(40)},
  };
  for (const auto& [content, shown] : previews) {
    EXPECT_EQ(MessageMenu::previewText(messageOf(MessageType::text, content)), shown) << content.toStdString();
  }
}

TEST(MessageMenuReactions, TheEightAndMoreOnlyWhenTheBubbleReacts) {
  const QStringList eight{"👍", "❤", "😂", "😮", "😢", "🙏", "🔥", "👏"};
  MessageBubble b;
  EXPECT_EQ(MessageMenu::quickReactions(b), eight);
  // An empty lambda will do, because only the presence of the callback counts; nothing here calls
  // it. It adds the ninth item after the eight, whose order stays the same.
  b.onReaction = [](const QString&) {};
  EXPECT_EQ(MessageMenu::quickReactions(b), eight + QStringList{"➕"});
}

}  // namespace
}  // namespace tamrix::message_menu_test
