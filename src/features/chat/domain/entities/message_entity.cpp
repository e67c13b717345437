/*
 * Converts a text span between JSON and its struct, lenient about missing keys but strict about
 * the kind of its numbers.
 */
#include "features/chat/domain/entities/message_entity.h"

#include "utils/map_readers.h"

#include <cmath>
#include <stdexcept>

namespace tamrix {
namespace {

// Missing and null both read as 0, and a float is cut toward zero: 4.9 gives 4, -4.9 gives -4.
// Text such as "4" throws.
int64_t readSpanNumber(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // This has to precede the cast, since converting NaN or infinity to an integer is undefined
    // behaviour.
    if (!std::isfinite(d)) throw std::invalid_argument(std::string("entity ") + key + " is not finite");
    return static_cast<int64_t>(std::trunc(d));
  }
  throw std::invalid_argument(std::string("entity ") + key + " is not a number");
}

}  // namespace

MessageEntity MessageEntity::fromJson(const Json& map) {
  MessageEntity e;
  if (!map.is_object()) throw std::invalid_argument("entity is not a map");
  if (auto it = map.find("type"); it != map.end()) e.type = mapread::textForm(&*it).value_or(QString());
  e.offset = readSpanNumber(map, "offset");
  e.length = readSpanNumber(map, "length");
  if (auto it = map.find("url"); it != map.end()) e.url = mapread::textForm(&*it);
  return e;
}

Json MessageEntity::toJson() const {
  Json out = Json::object();
  out["type"] = toStd(type);
  out["offset"] = offset;
  out["length"] = length;
  // An absent url writes no key rather than null, so reading the output back leaves it absent.
  if (url) out["url"] = toStd(*url);
  return out;
}

}  // namespace tamrix
