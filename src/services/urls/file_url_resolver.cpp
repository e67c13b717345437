/*
 * Picks a file reference out of loosely shaped maps and makes a URL of it. The map readers take
 * the first usable value in a fixed order, then resolveRelative puts a server path on the base, or
 * buildApiDownloadUrl builds a URL from an id. Both ask _effectiveBase for the base at each call,
 * so nothing is cached here. requiresAuth judges a finished absolute URL and therefore belongs
 * after resolving; safeHttpUrl uses no base and just filters by scheme.
 */
#include "services/urls/file_url_resolver.h"

#include "config/api_config.h"
#include "services/urls/token_url_rule.h"
#include "services/urls/url_path_segment.h"
#include "utils/map_readers.h"

#include <QRegularExpression>
#include <QUrl>

namespace tamrix {
namespace {

QString stripApiSuffix(QString url) {
  static const QRegularExpression suffix(QStringLiteral("/api/v1/?$"));
  return url.remove(suffix).trimmed();
}

// The trimmed text form of a map member; "" when missing or null.
QString member(const Json& map, const char* key) { return mapread::textOrEmpty(map, key).trimmed(); }

// A blank string still counts as present, so in resolveFileUrl a blank "id" ends the search before
// "_id" is looked at.
bool hasMember(const Json& map, const char* key) {
  return map.is_object() && map.contains(key) && !map.at(key).is_null();
}

}  // namespace

QString FileUrlResolver::_effectiveBase() const {
  QString base = stripApiSuffix(_baseUrl.value_or(ApiConfig::publicBaseUrl()));
  // An own base that is blank, or nothing but the API suffix, counts as none.
  if (base.isEmpty()) base = stripApiSuffix(ApiConfig::publicBaseUrl());
  return base;
}

QString FileUrlResolver::resolveRelative(const QString& path) const {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) return {};
  if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"))) return trimmed;
  const QString base = _effectiveBase();
  // With no base the trimmed path goes back unchanged, so the result is not always absolute.
  if (base.isEmpty()) return trimmed;
  return base + (trimmed.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + trimmed;
}

QString FileUrlResolver::buildApiDownloadUrl(const std::optional<QString>& fileId) const {
  if (!fileId || fileId->trimmed().isEmpty()) return {};
  // A slash inside the id is escaped, so "a/b" becomes "a%2Fb" and stays one segment.
  const auto segment = encodeUrlPathSegment(*fileId);
  const QString base = _effectiveBase();
  if (!segment || base.isEmpty()) return {};
  return base + QStringLiteral("/api/v1/files/") + *segment + QStringLiteral("/download");
}

std::optional<QString> FileUrlResolver::resolvePreviewUrl(const Json& file,
                                                          const std::optional<QString>& fallback) const {
  for (const char* key : {"preview_url", "previewUrl", "thumbnail_url", "thumbnail", "thumb_url", "image_url"}) {
    const QString value = member(file, key);
    if (!value.isEmpty()) return resolveRelative(value);
  }
  const QString last = fallback ? fallback->trimmed() : QString();
  if (!last.isEmpty()) return resolveRelative(last);
  return std::nullopt;
}

std::optional<QString> FileUrlResolver::resolveFileUrl(const Json& file, const Json& metadata) const {
  std::optional<QString> id;
  if (hasMember(file, "id")) {
    id = member(file, "id");
  } else if (hasMember(file, "_id")) {
    id = member(file, "_id");
  } else if (hasMember(metadata, "file_id")) {
    id = member(metadata, "file_id");
  }
  QString direct = member(file, "url");
  QString metadataUrl = member(metadata, "file_url");
  if (metadataUrl.isEmpty()) metadataUrl = member(metadata, "file_download_url");
  const QString publicUrl = member(file, "public_url");
  const QString downloadUrl = member(file, "download_url");
  auto firstOf = [](std::initializer_list<QString> texts) {
    for (const QString& t : texts) {
      if (!t.isEmpty()) return t;
    }
    return QString();
  };

  if (id && !id->isEmpty()) {
    const QString chosen = firstOf({direct, metadataUrl, publicUrl, downloadUrl});
    // With an id known, a legacy path is replaced by the download endpoint: id "7" and url
    // "/uploads/a.png" give "<base>/api/v1/files/7/download". Without an id the same path is just
    // put on the base.
    if (chosen.isEmpty() || chosen.contains(QLatin1String("uploads/"))) return buildApiDownloadUrl(id);
  }
  if (direct.isEmpty()) direct = firstOf({metadataUrl, publicUrl, downloadUrl});
  if (!direct.isEmpty()) return resolveRelative(direct);
  if (!id) return std::nullopt;
  // Reached only when the id is present but blank, so the result is an empty string, not nullopt.
  return buildApiDownloadUrl(id);
}

bool FileUrlResolver::requiresAuth(const QString& url) {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) return false;
  // This substring test says nothing about the host, which the token rule below checks. A relative
  // path has no host and gives false.
  if (!trimmed.contains(QLatin1String("/api/v1/files/")) && !trimmed.contains(QLatin1String("/api/v1/chat/"))) {
    return false;
  }
  return TokenUrlRule::mayCarryToken(QUrl(trimmed, QUrl::StrictMode));
}

std::optional<QString> safeHttpUrl(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QUrl parsed(trimmed, QUrl::StrictMode);
  if (!parsed.isValid()) return std::nullopt;
  const QString scheme = parsed.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return trimmed;
  return std::nullopt;
}

}  // namespace tamrix
