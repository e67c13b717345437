/*
 * Works out a message's time in epoch milliseconds from numbers or ISO text. The public functions
 * choose which field counts, and `timeValueMs` converts it. Numbers out of range throw, while
 * unreadable text gives none.
 */
#include "utils/map_readers.h"

#include <QDateTime>

#include <cmath>

namespace tamrix::mapread {
namespace {

constexpr int64_t kSecondsLimit = 1'000'000'000'000;
constexpr int64_t kMaxMs = 8'640'000'000'000'000;

int64_t numberToMs(int64_t n) {
  // 1'700'000'000 counts as seconds and becomes 1'700'000'000'000; that larger number is over the
  // limit and stays as it is.
  const int64_t ms = n <= kSecondsLimit ? n * 1000 : n;
  if (n < -kMaxMs / 1000 || ms > kMaxMs) throw std::out_of_range("message time outside the date range");
  return ms;
}

std::optional<int64_t> timeValueMs(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    // Checked before the signed read, which would turn such a value negative.
    if (value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX))
      throw std::out_of_range("message time outside the date range");
    return numberToMs(value->get<int64_t>());
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // The bound lies below the int64 maximum, as casting a double beyond it is undefined.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) throw std::out_of_range("message time outside the date range");
    return numberToMs(static_cast<int64_t>(std::trunc(d)));
  }
  const QDateTime parsed = QDateTime::fromString(textOr(value).trimmed(), Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toMSecsSinceEpoch();
}

}  // namespace

std::optional<int64_t> messageTimeMs(const Json& map) {
  const QString source = textOr(firstPresent(map, {"source_type", "sourceType"})).trimmed().toLower();
  const bool imported = isTrue(map, "imported_by_connector") || isTrue(map, "importedByConnector");
  const Json* value = nullptr;
  if (source == QLatin1String("telegram") || imported)
    value = firstPresent(map, {"source_published_at", "sourcePublishedAt"});
  // Presence alone decides: an unreadable "created_at" gives none, without a try at "timestamp".
  if (!value) value = firstPresent(map, {"created_at", "createdAt", "timestamp"});
  return timeValueMs(value);
}

std::optional<int64_t> shownMessageTimeMs(const Json& map) {
  // An unreadable timestamp falls through to the other fields, but one out of range throws.
  if (const std::optional<int64_t> shown = timeValueMs(present(map, "timestamp"))) return shown;
  return messageTimeMs(map);
}

}  // namespace tamrix::mapread
