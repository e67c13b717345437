#pragma once

#include "utils/telegram_link_resolver.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tamrix {

// What a tap on a link or a contact id of a message does.
struct LinkTapDecision {
  enum class Kind {
    addContact,     // add the contact of `slotId`, and only that: no key a link carries
    errorToast,     // `toast`
    telegramSheet,  // the Telegram link sheet for `telegram`
    openExternal,   // hand `url`, an http or https URL, to the desktop's opener
    nothing,        // `debugLine` says why, when there is something to say
  };
  Kind kind = Kind::nothing;
  QString slotId;
  QString toast;
  std::optional<TelegramLinkParseResult> telegram;
  QUrl url;
  QString debugLine;
};

// One entry of the Telegram link sheet, top to bottom.
struct TelegramSheetEntry {
  enum class Action { open, copy, addToSubscriptions };
  Action action = Action::open;
  QString title;
  QString subtitle;
  QString argument;  // the link to open or copy, the text the import starts from
};

// The rules behind the taps of a text body, bot entities, preview cards and bot buttons. A link
// from a message reaches the desktop's opener only as http or https: a `tamrix://contact` link
// runs the contact flow, any other `tamrix://` link stays inside and does nothing (device-link and
// sign-in codes come only from a scan), and `file:`, `smb:` or custom schemes are dropped.
class MessageLinkTapRules {
public:
  MessageLinkTapRules() = delete;

  static LinkTapDecision slotIdTap(const QString& slotId);
  static LinkTapDecision linkTap(const QString& url);
  // The gate of every external open: the normalised link (or the text as it is) when it is http
  // or https.
  static LinkTapDecision external(const QString& url);
  static QList<TelegramSheetEntry> telegramSheet(const TelegramLinkParseResult& link);
};

}  // namespace tamrix
