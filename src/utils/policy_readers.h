#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// Readers shared by the server-pushed policies, which read numbers and modes from the values' text
// forms: `5` and "5" are the same integer, `5.0` and "5.5" are no integer at all.

// The value's text: texts as they are, numbers and booleans as JSON writes them, "" for null.
QString policyValueText(const Json& value);
// The integer written by the value's text (trimmed, optional sign, decimal digits); none otherwise.
std::optional<int64_t> parsePolicyInt(const Json& value);
// A policy mode: exactly "forceEnabled" or "forceDisabled" after trimming (case-sensitive), else
// "useLocal".
QString normalizePolicyMode(const Json& value);

}  // namespace tamrix
