#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamrix {

// Lenient readers for decoded JSON whose types are not trusted: ids arrive as numbers or texts,
// flags as booleans, numbers or words. None of them fails on a wrong type.

// Integer: integers as they are, doubles truncated toward zero, texts parsed as a decimal literal.
// Booleans, lists and maps give nullopt; so do non-finite and out-of-range numbers.
std::optional<int64_t> safeInt(const Json& value);
int64_t safeIntOr(const Json& value, int64_t fallback);

// Boolean: true for a true boolean, a non-zero integer, or the texts "true", "1", "yes"
// compared case-insensitively without trimming. Doubles are never true.
bool safeBool(const Json& value);

std::optional<double> safeDouble(const Json& value);
double safeDoubleOr(const Json& value, double fallback);

// The value itself when it is a map (not a copy: the caller shares it with the holder of the
// input), else an empty map. A temporary input is moved into the result.
const Json& safeMap(const Json& value);
Json safeMap(Json&& value);
// The same as `safeMap` on a const value.
const Json& safeMapView(const Json& value);

// The decimal-literal parser the readers share: optional sign, digits with an optional point and
// fraction, optional exponent; "NaN" and "[+-]Infinity"; white space around is ignored.
std::optional<double> parseDecimalLiteral(std::string_view text);

// "sender_id" -> "senderId".
std::string snakeToCamel(std::string_view snake);

// Server maps use snake_case keys, and readers accept the camelCase spelling of each key as well:
// the snake_case key wins when both are present. Returns nullptr when the map has neither or is no map.
const Json* jsonField(const Json& map, std::string_view snakeKey);

// Convenience readers over `jsonField`.
std::optional<int64_t> fieldInt(const Json& map, std::string_view snakeKey);
bool fieldBool(const Json& map, std::string_view snakeKey);
std::optional<double> fieldDouble(const Json& map, std::string_view snakeKey);
// The field as text: strings as they are, integers and doubles in their JSON form; nullopt for
// null, missing, booleans, lists and maps.
std::optional<QString> fieldString(const Json& map, std::string_view snakeKey);

}  // namespace tamrix
