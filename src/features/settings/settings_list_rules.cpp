/*
 * Decides by keyword which rows and gaps of the settings list a search keeps, and formats sizes
 * and the version text. visibility runs the keyword list of each row and gap through
 * matchesSearch, the one place where query and keyword are compared. Lists are tied to rows purely
 * by position, so the tables, the Row enum and the two counts must change together. Everything is
 * static, with no state beyond the constant tables.
 */
#include "features/settings/settings_list_rules.h"

#include "config/app_config.h"

namespace tamrix {

namespace {

// The literals hold Cyrillic text, so they are decoded as UTF-8.
QStringList words(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* w : list) out << QString::fromUtf8(w);
  return out;
}

}  // namespace

bool SettingsListRules::matchesSearch(const QString& query, const QStringList& keywords) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return true;
  for (const QString& keyword : keywords) {
    // The keyword must contain the query, not the reverse: "прилож" finds both "приложен" and
    // "приложение", but a query longer than a keyword cannot match it.
    if (keyword.toLower().contains(q)) return true;
  }
  return false;
}

const QStringList& SettingsListRules::rowKeywords(int row) {
  // One list per Row value, in enum order. With one list too few this would still compile and
  // leave the last row empty, so that only an empty query matches it.
  static const std::array<QStringList, kRowCount> kRows = {
      words({"аккаунт", "профиль", "имя", "фото", "account", "profile"}),
      words({"язык", "language", "русский", "english"}),
      words({"тема", "theme", "темная", "светлая", "dark", "light", "внешний вид"}),
      words({"интерфейс", "interface", "размер", "углы", "масштаб"}),
      words({"сеть", "network", "ip", "домен", "dns", "сервер"}),
      words({"уведомления", "notifications", "push", "fcm", "sse", "xiaomi", "оповещения", "диагностика"}),
      words({"разрешения", "permission", "permissions", "доступ", "микрофон", "камера", "bluetooth", "батарея"}),
      words({"mini", "apps", "мини", "приложен", "расширен", "miniapps"}),
      words({"обновление", "update", "версия", "version"}),
      words({"хранилище", "storage", "кэш", "cache", "память", "memory", "медиа", "media"}),
      words({"приложение", "app", "версия", "version", "о программе", "about", "changelog"}),
  };
  static const QStringList kNone;
  // An index outside the table gets the empty list; both results are statics, so the returned
  // reference stays valid.
  return row >= 0 && row < kRowCount ? kRows[size_t(row)] : kNone;
}

const QStringList& SettingsListRules::gapKeywords(int row) {
  // Entry 0 is the gap between account and language, entry 9 the one between storage and about.
  // The words are written out separately, so a new row keyword does not reach a gap by itself.
  static const std::array<QStringList, kGapCount> kGaps = {
      words({"аккаунт", "профиль", "account"}),
      words({"язык", "language"}),
      words({"тема", "theme", "интерфейс", "interface"}),
      words({"интерфейс", "interface", "шифрование", "encryption"}),
      words({"сеть", "network", "ip", "домен", "dns", "сервер"}),
      words({"уведомления", "notifications", "диагностика", "разрешения", "permissions"}),
      words({"разрешения", "permission", "permissions", "mini", "apps", "мини", "приложен", "miniapps"}),
      words({"уведомления", "notifications", "push", "fcm", "sse", "xiaomi", "оповещения", "диагностика", "разрешения",
             "permissions", "обновление", "update"}),
      words({"обновление", "update", "хранилище", "storage"}),
      words({"хранилище", "storage", "приложение", "app"}),
  };
  static const QStringList kNone;
  return row >= 0 && row < kGapCount ? kGaps[size_t(row)] : kNone;
}

SettingsListRules::Visibility SettingsListRules::visibility(const QString& query) {
  Visibility v;
  for (int i = 0; i < kRowCount; ++i) v.rows[size_t(i)] = matchesSearch(query, rowKeywords(i));
  for (int i = 0; i < kGapCount; ++i) v.gaps[size_t(i)] = matchesSearch(query, gapKeywords(i));
  return v;
}

// Ids can differ from the enum names, as updates and notifications_diag do. theme and miniApps
// reach the default.
QString SettingsListRules::sectionId(int row) {
  switch (row) {
    case account: return QStringLiteral("account");
    case language: return QStringLiteral("language");
    case interface: return QStringLiteral("interface");
    case network: return QStringLiteral("network");
    case notificationsDiagnostics: return QStringLiteral("notifications_diag");
    case permissions: return QStringLiteral("permissions");
    case update: return QStringLiteral("updates");
    case storage: return QStringLiteral("storage");
    case about: return QStringLiteral("about");
    default: return {};
  }
}

QString SettingsListRules::formatSize(int64_t bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  // Each test runs after the smaller unit was ruled out: 5242880 is not below 1048576 but is below
  // 1073741824, so it prints as "5.0 MB".
  if (bytes < 1024 * 1024) return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
  if (bytes < int64_t(1024) * 1024 * 1024)
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
  return QString::number(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 1) + QStringLiteral(" GB");
}

QString SettingsListRules::aboutVersionSubtitle() {
  return QStringLiteral("Tamrix Linux v") + AppConfig::appVersion() + QStringLiteral("\nРелиз-код: ") +
         AppConfig::buildNumber();
}

}  // namespace tamrix
