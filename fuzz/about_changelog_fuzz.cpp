// The change history of the about panel (`AboutChangelog::parse`) on texts read from the input. A
// text gives one entry per element of its list, or none at all, and never throws; the entries
// written back as a history read back to themselves; each entry's date reads as a day.

#include "features/main_screen/controllers/about_changelog.h"
#include "fuzz_support.h"

namespace {

using tamrix::AboutChangelog;
using tamrix::Json;

const QDateTime kNow = QDateTime(QDate(2025, 3, 5), QTime(12, 30, 15, 250), Qt::UTC);

Json historyOf(const std::vector<tamrix::ChangelogEntry>& entries) {
  Json list = Json::array();
  for (const tamrix::ChangelogEntry& entry : entries) {
    Json changes = Json::array();
    for (const QString& change : entry.changes) changes.push_back(tamrix::toStd(change));
    list.push_back(Json{{"version", tamrix::toStd(entry.version)},
                        {"date", tamrix::toStd(entry.date.toString(Qt::ISODateWithMs))},
                        {"changes", std::move(changes)}});
  }
  return list;
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text = tamrix::fuzz::bytesOf(data, size);
  const std::vector<tamrix::ChangelogEntry> entries = AboutChangelog::parse(text, kNow);
  if (entries.empty()) return 0;
  const std::optional<Json> list = tamrix::parseJson(text);
  TAMRIX_FUZZ_CHECK(list && list->is_array() && list->size() == entries.size());
  for (const tamrix::ChangelogEntry& entry : entries) {
    TAMRIX_FUZZ_CHECK(entry.date.isValid());
    TAMRIX_FUZZ_CHECK(!AboutChangelog::formatDate(entry.date.date()).isEmpty());
  }
  const std::vector<tamrix::ChangelogEntry> again = AboutChangelog::parse(tamrix::dumpJson(historyOf(entries)), kNow);
  TAMRIX_FUZZ_CHECK(again == entries);
  return 0;
}
