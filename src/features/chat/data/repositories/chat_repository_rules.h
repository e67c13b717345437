#pragma once

#include "core/json.h"

#include <QString>

#include <exception>
#include <initializer_list>
#include <optional>
#include <vector>

namespace tamrix::chat_rules {

// The readers the conversation repository's sources share over raw message maps.

// The error's text as callers show it (`ApiService` errors carry the HTTP status in brackets).
QString errorText(const std::exception_ptr& error);
// A value's text form: texts as they are, other values as compact JSON, "" for null.
QString textOf(const Json& value);
// The first of `keys` present and not null.
const Json* firstPresent(const Json& map, std::initializer_list<const char*> keys);
// The text form of the first of `keys` present and not null.
std::optional<QString> firstText(const Json& map, std::initializer_list<const char*> keys);
// `encrypted` true or "true" (any case, trimmed), or a non-blank `encrypted_text`.
bool isEncryptedMap(const Json& map);
// `value` true or the text "true".
bool isTrueFlag(const Json& map, const char* key);
std::vector<Json> listOf(const Json& array);
Json toJsonList(const std::vector<Json>& maps);

}  // namespace tamrix::chat_rules
