/*
 * Turns a bubble into the entries of the context menu and the rows of the message sheet, and holds
 * the text, link and file helpers they rest on. Entries come from the bubble's non-empty actions
 * and from the ports, and both menus resolve the message's file through the same function. The
 * closures capture copies of what they need, so they can run after the bubble and the ports passed
 * in are gone. No state is kept between calls.
 */
#include "features/conversation/screen_state/message_menu.h"

#include "features/chat/data/mappers/message_file_facts.h"
#include "features/chat/data/mappers/message_file_metadata.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QRegularExpression>

namespace tamrix {

namespace {

const QString kInDevelopment = QStringLiteral("Функция в разработке");

bool isCall(const Message& m) { return m.type == MessageType::call; }

// Pads with a zero to two digits: 7 gives "07", 12 stays "12".
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

std::optional<QString> firstUrlOfText(const Message& m) {
  // Only text messages are searched, so a link in the content of a file or an image yields no link
  // entries.
  if (m.type != MessageType::text) return std::nullopt;
  return MessageMenu::firstUrl(m.content);
}

}  // namespace

const QStringList& MessageMenu::quickReactionEmojis() {
  // Built on the first call and shared afterwards; `quickReactions` copies the list before
  // appending to it.
  static const QStringList emojis{QStringLiteral("👍"), QStringLiteral("❤"), QStringLiteral("😂"), QStringLiteral("😮"),
                                  QStringLiteral("😢"), QStringLiteral("🙏"), QStringLiteral("🔥"), QStringLiteral("👏")};
  return emojis;
}

QStringList MessageMenu::quickReactions(const MessageBubble& bubble) {
  QStringList out = quickReactionEmojis();
  if (bubble.onReaction) out << QString::fromUtf8(kMoreReactions);
  return out;
}

std::vector<MessageMenu::Entry> MessageMenu::contextEntries(const MessageBubble& bubble, const Ports& ports) {
  const Message& m = bubble.message;
  const bool call = isCall(m);
  std::vector<Entry> out;
  auto add = [&out](Kind kind, QString label, std::function<void()> action, bool destructive = false) {
    out.push_back(Entry{kind, std::move(label), destructive, std::move(action)});
  };
  if (bubble.onReply) add(Kind::reply, QStringLiteral("Ответить"), bubble.onReply);
  // Blank content such as spaces or a line break gets no copy entry, though text that is offered
  // is copied untrimmed.
  if (!call && !m.content.trimmed().isEmpty()) {
    add(Kind::copy, QStringLiteral("Копировать"), [copy = ports.setClipboardText, text = m.content] {
      // A port may be left empty, and calling an empty std::function throws, hence the test here
      // and in the other closures.
      if (copy) copy(text);
      AppNotificationService::success(QStringLiteral("Текст скопирован"));
    });
  }
  // The builder already withholds forwarding and notes from calls; testing again keeps the rule
  // for a bubble filled in any other way.
  if (!call && bubble.onForward) add(Kind::forward, QStringLiteral("Переслать"), bubble.onForward);
  if (!call && bubble.onToggleNotes) {
    add(Kind::toggleNotes,
        bubble.isSavedToNotes ? QStringLiteral("Убрать из заметок") : QStringLiteral("Добавить в заметки"),
        bubble.onToggleNotes);
  }
  const std::optional<FilePayload> payload = resolveFilePayload(m, ports.baseUrl);
  if (payload && bubble.onFileAction) {
    // Message and payload are captured as copies, so the action works on the file as it was
    // resolved when the menu was built.
    add(Kind::fileActions, QStringLiteral("Действия с файлом"),
        [fileAction = bubble.onFileAction, m, p = *payload] { fileAction(m, p.url, p.name, p.mimeType); });
  }
  // A share link needs the file's id. A file known only by an attachment URL gets the file actions
  // but no link entry.
  if (payload && payload->fileId) {
    add(Kind::createLink, QStringLiteral("Создать ссылку"), [create = ports.createShareLink, id = *payload->fileId] {
      if (create) create(id);
    });
  }
  if (const std::optional<QString> url = firstUrlOfText(m)) {
    // All the ports are captured, because `openLink` picks between the web and the app port only
    // when the entry is chosen.
    add(Kind::openLink, QStringLiteral("Открыть ссылку"), [ports, link = *url] { openLink(link, ports); });
    add(Kind::copyLink, QStringLiteral("Копировать ссылку"), [copy = ports.setClipboardText, link = *url] {
      if (copy) copy(link);
      AppNotificationService::success(QStringLiteral("Ссылка скопирована"));
    });
  }
  // Ownership has to be tested here: the builder offers editing for any message that is not a
  // call, whoever sent it.
  if (bubble.isMine && !call && bubble.onEdit) add(Kind::edit, QStringLiteral("Редактировать"), bubble.onEdit);
  // Pinning and reporting have no bubble action behind them; both only show the notice, so pinning
  // is listed for every message.
  add(Kind::pin, QStringLiteral("Закрепить"), [] { AppNotificationService::info(kInDevelopment); });
  // A report is about someone else: never of the user's own messages, nor of anything in the notes.
  if (!bubble.isMine && !bubble.isInNotesChat) {
    add(Kind::report, QStringLiteral("Пожаловаться"), [] { AppNotificationService::info(kInDevelopment); });
  }
  if (bubble.onSelect) add(Kind::select, QStringLiteral("Выбрать"), bubble.onSelect);
  add(Kind::info, QStringLiteral("Информация"), [show = ports.showInfo] {
    if (show) show();
  });
  if (bubble.onDelete) add(Kind::remove, QStringLiteral("Удалить"), bubble.onDelete, true);
  return out;
}

// A shorter set than the context menu: notes, links, pinning, reporting and selection have no row
// here. The order differs too, with copying placed after the file rows and editing.
std::vector<MessageMenu::SheetRow> MessageMenu::sheetRows(const MessageBubble& bubble, const Ports& ports) {
  const Message& m = bubble.message;
  const bool call = isCall(m);
  std::vector<SheetRow> out;
  auto add = [&out](Kind kind, QString label, Tint tint, std::function<void()> action) {
    out.push_back(SheetRow{kind, std::move(label), tint, std::move(action)});
  };
  if (bubble.onReply) add(Kind::reply, QStringLiteral("Ответить"), Tint::primary, bubble.onReply);
  if (!call && bubble.onForward) add(Kind::forward, QStringLiteral("Переслать"), Tint::primary, bubble.onForward);
  const std::optional<FilePayload> payload = resolveFilePayload(m, ports.baseUrl);
  if (payload && bubble.onFileAction) {
    // The same kind and the same call as in the context menu; only the label differs.
    add(Kind::fileActions, QStringLiteral("Открыть файл"), Tint::primary,
        [fileAction = bubble.onFileAction, m, p = *payload] { fileAction(m, p.url, p.name, p.mimeType); });
  }
  if (payload && payload->fileId) {
    add(Kind::createLink, QStringLiteral("Создать ссылку"), Tint::secondaryText,
        [create = ports.createShareLink, id = *payload->fileId] {
          if (create) create(id);
        });
  }
  if (bubble.isMine && !call && bubble.onEdit) {
    add(Kind::edit, QStringLiteral("Редактировать"), Tint::primary, bubble.onEdit);
  }
  if (!call) {
    // The sheet copies what the message holds, blank or not.
    add(Kind::copy, QStringLiteral("Копировать"), Tint::secondaryText,
        [copy = ports.setClipboardText, text = m.content] {
          if (copy) copy(text);
          AppNotificationService::success(QStringLiteral("Скопировано"));
        });
  }
  add(Kind::info, QStringLiteral("Информация"), Tint::secondaryText, [show = ports.showInfo] {
    if (show) show();
  });
  if (bubble.onDelete) add(Kind::remove, QStringLiteral("Удалить"), Tint::danger, bubble.onDelete);
  return out;
}

std::optional<MessageMenu::FilePayload> MessageMenu::resolveFilePayload(const Message& message,
                                                                        const QString& baseUrl) {
  // Other types, voice messages and calls among them, carry no payload, so both file entries
  // disappear from their menus.
  if (message.type != MessageType::file && message.type != MessageType::image && message.type != MessageType::video) {
    return std::nullopt;
  }
  const std::optional<Json> info = MessageFileFacts::fileInfo(message);
  const Json empty = Json::object();
  // A reference to one of two locals, so the JSON is not copied. `empty` must stay a named
  // variable that lives as long as `map`; with it, a message without file info runs through the
  // same lookups and finds nothing.
  const Json& map = info ? *info : empty;
  FilePayload out;
  out.fileId = mapread::textForm(mapread::present(map, "id"));
  // Without a name in the file info, the message's content serves as the name.
  out.name = mapread::textForm(mapread::present(map, "name")).value_or(message.content);
  out.mimeType = mapread::textForm(mapread::present(map, "mime"));
  // An empty type becomes an absent one, so receivers have a single case for an unknown type.
  if (out.mimeType && out.mimeType->isEmpty()) out.mimeType.reset();
  // The sources are tried in order: the file info, then the message's meta, then its first
  // attachment. Each later one is read only while the earlier ones gave no value.
  std::optional<QString> url = mapread::textForm(mapread::firstPresent(map, {"url", "public_url"}));
  if (!url) url = message.meta().fileUrl;
  if (!url && !message.attachments.isEmpty()) url = message.attachments.first();
  const QString trimmed = url.value_or(QString()).trimmed();
  // The payload promises a non-empty URL, so a file that has a name or an id but no address is no
  // payload at all.
  if (trimmed.isEmpty()) return std::nullopt;
  out.url = MessageFileMetadata::resolveRelative(trimmed, baseUrl);
  return out;
}

std::optional<QString> MessageMenu::firstUrl(const QString& text) { return LinkPreviewService::extractFirstUrl(text); }

void MessageMenu::openLink(const QString& url, const Ports& ports) {
  // Strict mode rejects a malformed address, where the default tolerant mode would try to repair
  // it and open something else.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return;
  // The return stands outside the port test, so a web link without a browser port opens nothing
  // and is never tried as an app link.
  if (safeHttpUrl(url)) {
    if (ports.openWebLink) ports.openWebLink(parsed);
    return;
  }
  if (parsed.scheme().compare(QLatin1String("tamrix"), Qt::CaseInsensitive) == 0 && ports.openAppLink) {
    ports.openAppLink(parsed);
  }
}

QStringList MessageMenu::infoLines(const Message& message) {
  // The fields of the timestamp as the message holds it, never moved to another zone.
  const QDate date = message.timestamp.date();
  const QTime time = message.timestamp.time();
  // Day 5 of month 3 at 9 hours 7 minutes reads "05.03" and "09:07"; the year is written unpadded.
  QStringList lines{
      QStringLiteral("Тип: ") + messageTypeName(message.type),
      QStringLiteral("Статус: ") + messageSendStatusName(message.sendStatus),
      QStringLiteral("Время: %1.%2.%3 %4:%5")
          .arg(twoDigits(date.day()), twoDigits(date.month()), QString::number(date.year()), twoDigits(time.hour()),
               twoDigits(time.minute())),
  };
  if (message.uuid) lines << QStringLiteral("UUID: ") + *message.uuid;
  return lines;
}

QString MessageMenu::previewText(const Message& message) {
  if (message.content.isEmpty()) return QStringLiteral("[Пустое]");
  // The length is counted in UTF-16 units. A text of 80 is returned whole, one of 81 becomes its
  // first 80 followed by three dots.
  if (message.content.size() > 80) return message.content.left(80) + QStringLiteral("...");
  return message.content;
}

}  // namespace tamrix
