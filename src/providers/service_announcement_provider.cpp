/*
 * Holds the latest service announcement and whether the user dismissed it. Showing one clears the
 * dismissal and dismissing sets it, each in memory and in the preferences before changed is
 * emitted. Only the dismissal is read back at start; the announcement text is not stored here.
 */
#include "providers/service_announcement_provider.h"

#include "logging/logger.h"
#include "platform/preferences.h"
#include "utils/json_text_form.h"

namespace tamrix {

namespace {

// The fallback covers data that is not an object, a missing key, a null and a value without a text
// form, so a partial payload still gives a complete announcement.
QString textOr(const Json& data, const char* key, const QString& fallback) {
  if (!data.is_object()) return fallback;
  const auto it = data.find(key);
  if (it == data.end() || it->is_null()) return fallback;
  return jsonTextForm(*it).value_or(fallback);
}

}  // namespace

ServiceAnnouncementProvider::ServiceAnnouncementProvider(platform::Preferences& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences) {
  _dismissed = _preferences.getBool(QString::fromLatin1(kDismissedKey)).value_or(false);
}

void ServiceAnnouncementProvider::showAnnouncement(const Json& data) {
  _dismissed = false;
  ServiceAnnouncement announcement;
  announcement.title = textOr(data, "title", QStringLiteral("⚠️ Важное обновление"));
  announcement.body = textOr(data, "body", QStringLiteral("Для работы звонков необходимо обновить приложение."));
  announcement.downloadUrl = textOr(data, "downloadUrl", QString::fromLatin1(kDefaultSiteUrl));
  _current = std::move(announcement);
  _preferences.setBool(QString::fromLatin1(kDismissedKey), false);
  Q_EMIT changed();
}

// The announcement stays in _current, so readers must check the dismissal as well.
void ServiceAnnouncementProvider::dismiss() {
  _dismissed = true;
  _preferences.setBool(QString::fromLatin1(kDismissedKey), true);
  Q_EMIT changed();
}

bool ServiceAnnouncementProvider::openSiteLink(const QString& url, const std::function<bool(const QUrl&)>& opener) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  // A pushed link is outside input: only web pages go to the browser, never files or other handlers.
  if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      parsed.host().isEmpty()) {
    AppLogger::instance().w(QStringLiteral("⚠️ service announcement: link not opened (scheme \"") + scheme +
                            QStringLiteral("\")"));
    return false;
  }
  // An empty opener gives false; otherwise the result is the opener's own answer.
  return opener && opener(parsed);
}

}  // namespace tamrix
