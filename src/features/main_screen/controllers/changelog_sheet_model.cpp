/*
 * Builds the list of changelog entries from a history file plus two entries written in code.
 * Loading hands the file's bytes to the parser, and both paths end in the merge step, so the
 * running build's notes are present even when the file cannot be opened or parsed. A failure is
 * not reported to the caller; it shows only as the fallback entry in the list.
 */
#include "features/main_screen/controllers/changelog_sheet_model.h"

#include "config/app_config.h"

#include <QFile>

#include <stdexcept>

namespace tamrix {

ChangelogEntry ChangelogSheetModel::builtInEntry(const QDateTime& now) {
  return {AppConfig::appVersion() + QLatin1Char('+') + AppConfig::buildNumber(),
          now,
          {QStringLiteral("Самообновление: проверка, докачка и проверка SHA-256"),
           QStringLiteral("Готовый файл обновления открывается в файловом менеджере"),
           QStringLiteral("История изменений в настройках")}};
}

ChangelogEntry ChangelogSheetModel::fallbackEntry(const QDateTime& now) {
  return {QStringLiteral("1.5.5"),
          now,
          {QStringLiteral("Офлайн-режим для чатов и сообщений"), QStringLiteral("Медиатека с кэшированием"),
           QStringLiteral("Улучшенный UI")}};
}

std::vector<ChangelogEntry> ChangelogSheetModel::merge(std::vector<ChangelogEntry> entries,
                                                       const ChangelogEntry& builtIn) {
  if (builtIn.changes.isEmpty()) return entries;
  const QString version = builtIn.version.trimmed();
  // The lines are compared as one string, so their order counts: "A", "B" becomes "A|B" and
  // differs from "B|A". Trimming touches only the two ends of the joined text, not the spaces
  // around inner lines.
  const QString changes = builtIn.changes.join(QLatin1Char('|')).trimmed();
  for (const ChangelogEntry& entry : entries) {
    if (entry.version.trimmed() == version && entry.changes.join(QLatin1Char('|')).trimmed() == changes) return entries;
  }
  entries.insert(entries.begin(), builtIn);
  return entries;
}

std::vector<ChangelogEntry> ChangelogSheetModel::parse(const QByteArray& text, const QDateTime& now) {
  std::vector<ChangelogEntry> entries;
  try {
    const Json list = Json::parse(text.constData(), text.constData() + text.size());
    // Thrown to share the handler below with malformed JSON and unreadable items. An empty list is
    // valid and skips it, leaving just the built-in entry after the merge.
    if (!list.is_array()) throw std::invalid_argument("the change history is not a list");
    for (const Json& item : list) entries.push_back(ChangelogEntry::fromJson(item, now));
  } catch (const std::exception&) {
    // Assignment, not appending: entries read before the failing one are dropped, so a partial
    // history is not shown.
    entries = {fallbackEntry(now)};
  }
  return merge(std::move(entries), builtInEntry(now));
}

std::vector<ChangelogEntry> ChangelogSheetModel::load(const QString& path, const QDateTime& now) {
  QFile file(path);
  // Gives the same two entries as a file that opens but does not parse.
  if (!file.open(QIODevice::ReadOnly)) return merge({fallbackEntry(now)}, builtInEntry(now));
  return parse(file.readAll(), now);
}

QString ChangelogSheetModel::subtitle() {
  return QStringLiteral("Tamrix Linux v") + AppConfig::appVersion() + QStringLiteral(" • build ") +
         AppConfig::buildNumber();
}

}  // namespace tamrix
