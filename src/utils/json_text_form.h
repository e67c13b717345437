#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

// A decoded value in its text form, for fields that screens show or compare as text whatever type
// they arrived in: texts as they are, numbers and booleans as JSON writes them (`5`, `5.0`, `true`),
// lists and maps in compact JSON; none for null.
std::optional<QString> jsonTextForm(const Json& value);
// The same, empty for null.
QString jsonTextOrEmpty(const Json& value);

}  // namespace tamrix
