#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/screen_state/message_bubble.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// What a message's menus offer and do, without widgets: the entries of the anchored context menu
// and the rows of the message sheet (in their order, each only when its action exists), the quick
// reactions, the file a message carries, the first link of a text, the information lines and the
// preview text. Everything that changes the conversation leaves through the bubble's actions; the
// menus themselves only copy, open a link, ask for a share link and show the information.
class MessageMenu {
public:
  enum class Kind {
    reply,
    copy,
    forward,
    toggleNotes,
    fileActions,
    createLink,
    openLink,
    copyLink,
    edit,
    pin,
    report,
    select,
    info,
    remove,
  };

  // One entry of either menu; the widget picks the icon by its kind.
  struct Entry {
    Kind kind = Kind::reply;
    QString label;
    bool destructive = false;
    std::function<void()> action;
  };

  // Which tint a sheet row takes from the theme.
  enum class Tint { primary, secondaryText, danger };
  struct SheetRow {
    Kind kind = Kind::reply;
    QString label;
    Tint tint = Tint::primary;
    std::function<void()> action;
  };

  // The file of a message, resolved for the file actions.
  struct FilePayload {
    QString url;  // absolute, never empty
    QString name;
    std::optional<QString> mimeType;
    std::optional<QString> fileId;
    bool operator==(const FilePayload&) const = default;
  };

  // What the menus do themselves, given by the screen.
  struct Ports {
    std::function<void(const QString& text)> setClipboardText;
    // An http or https link, in the in-app browser view.
    std::function<void(const QUrl& url)> openWebLink;
    // A link of the program's own scheme stays inside the program.
    std::function<void(const QUrl& url)> openAppLink;
    // The one-hour share link of a file, copied when it arrives.
    std::function<void(const QString& fileId)> createShareLink;
    std::function<void()> showInfo;
    // The REST client's base that relative file URLs are joined to.
    QString baseUrl;
  };

  static const QStringList& quickReactionEmojis();
  static constexpr const char* kMoreReactions = "➕";
  // The eight, with "➕" after them when the bubble can react.
  static QStringList quickReactions(const MessageBubble& bubble);

  static std::vector<Entry> contextEntries(const MessageBubble& bubble, const Ports& ports);
  static std::vector<SheetRow> sheetRows(const MessageBubble& bubble, const Ports& ports);

  // Only for files, images and videos, and only with a URL.
  static std::optional<FilePayload> resolveFilePayload(const Message& message, const QString& baseUrl);
  // The normalized form of the first link in a text (http, https, www. and the program's scheme).
  static std::optional<QString> firstUrl(const QString& text);
  // An http or https link goes to the browser view, one of the program's scheme stays inside;
  // anything else, or a link that does not parse, opens nothing.
  static void openLink(const QString& url, const Ports& ports);

  static QStringList infoLines(const Message& message);
  static QString previewText(const Message& message);
};

}  // namespace tamrix
