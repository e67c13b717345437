#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

// Turns the file references that messages, contacts and profiles carry (absolute URLs, server
// paths, legacy "uploads" paths, bare file ids) into absolute URLs on the current server, and tells
// which URLs get the bearer token. Without a base of its own it follows the active server.
class FileUrlResolver {
public:
  explicit FileUrlResolver(std::optional<QString> baseUrl = std::nullopt) : _baseUrl(std::move(baseUrl)) {}

  QString resolveRelative(const QString& path) const;
  // "<base>/api/v1/files/<id>/download"; "" for a missing, blank, "." or ".." id or no base.
  QString buildApiDownloadUrl(const std::optional<QString>& fileId) const;
  std::optional<QString> resolvePreviewUrl(const Json& file, const std::optional<QString>& fallback) const;
  std::optional<QString> resolveFileUrl(const Json& file, const Json& metadata) const;

  // Whether the URL is one of ours that needs the bearer token: on the file or chat API, at a
  // place `TokenUrlRule` lets the token go. A link that points anywhere else never gets it.
  static bool requiresAuth(const QString& url);

private:
  QString _effectiveBase() const;
  std::optional<QString> _baseUrl;
};

// The trimmed text when it is an http or https URL, else nullopt.
std::optional<QString> safeHttpUrl(const std::optional<QString>& text);

}  // namespace tamrix
