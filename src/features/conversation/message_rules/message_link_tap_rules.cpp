/*
 * Decides what a tap does without doing it: the functions return a decision or sheet entries for
 * the caller to act on. linkTap tries a contact link first, then a Telegram link, and leaves the
 * rest to external, the one function here that answers openExternal.
 */
#include "features/conversation/message_rules/message_link_tap_rules.h"

#include "services/contacts/qr_contact_service.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/urls/file_url_resolver.h"

namespace tamrix {

namespace {

LinkTapDecision addContactOrToast(const QString& text, const QString& toast) {
  LinkTapDecision d;
  const auto parsed = QRContactService::parseQRCode(text);
  // A code that parses but carries no id is refused like one that does not parse.
  if (!parsed || parsed->slotId.isEmpty()) {
    d.kind = LinkTapDecision::Kind::errorToast;
    d.toast = toast;
    return d;
  }
  d.kind = LinkTapDecision::Kind::addContact;
  d.slotId = parsed->slotId;
  return d;
}

}  // namespace

LinkTapDecision MessageLinkTapRules::slotIdTap(const QString& slotId) {
  return addContactOrToast(slotId, QStringLiteral("Не удалось распознать ID контакта"));
}

LinkTapDecision MessageLinkTapRules::linkTap(const QString& url) {
  // Trimming and lowercasing serve this test alone; the parser receives the link as it was tapped.
  if (url.trimmed().toLower().startsWith(QLatin1String("tamrix://contact"))) {
    return addContactOrToast(url, QStringLiteral("Не удалось распознать ссылку контакта"));
  }
  // Asked before external, which would hand an http form of such a link to the desktop.
  const TelegramLinkParseResult telegram = TelegramLinkResolver::parse(url);
  if (telegram.isTelegramLink) {
    LinkTapDecision d;
    d.kind = LinkTapDecision::Kind::telegramSheet;
    d.telegram = telegram;
    return d;
  }
  return external(url);
}

LinkTapDecision MessageLinkTapRules::external(const QString& url) {
  LinkTapDecision d;
  // A link that cannot be normalised is judged as it stands; StrictMode then rejects malformed
  // text instead of repairing it.
  const QString target = LinkPreviewService::normalizeUrl(url).value_or(url);
  const QUrl parsed(target, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty()) {
    d.debugLine = QStringLiteral("⚠️ URL parse failed: ") + url;
    return d;
  }
  const QString scheme = parsed.scheme().toLower();
  // The kind is still nothing, and no debug line is given.
  if (scheme == QLatin1String("tamrix")) return d;
  if (!safeHttpUrl(target)) {
    d.debugLine = QStringLiteral("LINK_DROPPED scheme=") + scheme;
    return d;
  }
  d.kind = LinkTapDecision::Kind::openExternal;
  d.url = parsed;
  return d;
}

QList<TelegramSheetEntry> MessageLinkTapRules::telegramSheet(const TelegramLinkParseResult& link) {
  using A = TelegramSheetEntry::Action;
  const QString importSubtitle = link.kind == TelegramLinkKind::publicChannelOrUsername
                                     ? QStringLiteral("Открыть импорт канала прямо в Tamrix")
                                     : QStringLiteral("Открыть Telegram flow c уже заполненной ссылкой");
  // An empty query counts as none, so the import then starts from the canonical URL.
  const QString query = link.query && !link.query->isEmpty() ? *link.query : link.canonicalUrl;
  return {
      {A::open, QStringLiteral("Открыть"), link.canonicalUrl, link.canonicalUrl},
      {A::copy, QStringLiteral("Скопировать ссылку"), QStringLiteral("Сохранить Telegram URL в буфер обмена"),
       link.canonicalUrl},
      {A::addToSubscriptions, QStringLiteral("Добавить в подписки"), importSubtitle, query},
  };
}

}  // namespace tamrix
