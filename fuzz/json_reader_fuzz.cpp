// The JSON reader and the lenient readers on arbitrary bytes. Whatever the reader accepts must
// come back the same through the writer: parse -> write -> parse gives an equal value.

#include "core/json.h"
#include "fuzz_support.h"
#include "utils/json_text_form.h"
#include "utils/policy_readers.h"
#include "utils/type_helpers.h"

#include <string_view>

namespace {

using tamrix::Json;

// Every lenient reader on one value; none may throw, whatever the value holds.
void readLeniently(const Json& value) {
  (void)tamrix::safeInt(value);
  (void)tamrix::safeIntOr(value, -1);
  (void)tamrix::safeBool(value);
  (void)tamrix::safeDouble(value);
  (void)tamrix::safeDoubleOr(value, 0.5);
  const Json& map = tamrix::safeMap(value);
  TAMRIX_FUZZ_CHECK(map.is_object());
  (void)tamrix::jsonTextForm(value);
  (void)tamrix::jsonString(value);
  (void)tamrix::policyValueText(value);
  (void)tamrix::parsePolicyInt(value);
  (void)tamrix::normalizePolicyMode(value);
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    (void)tamrix::parseDecimalLiteral(text);
    (void)tamrix::snakeToCamel(text);
  }
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      (void)tamrix::jsonField(value, key);
      (void)tamrix::fieldInt(value, key);
      (void)tamrix::fieldBool(value, key);
      (void)tamrix::fieldDouble(value, key);
      (void)tamrix::fieldString(value, key);
    }
  }
}

// Depth-first over every value, without recursion: a deep input must not cost a deep stack here.
void readAll(const Json& root) {
  std::vector<const Json*> stack{&root};
  while (!stack.empty()) {
    const Json* value = stack.back();
    stack.pop_back();
    readLeniently(*value);
    if (value->is_structured()) {
      for (const Json& item : *value) stack.push_back(&item);
    }
  }
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tamrix::parseDecimalLiteral(text);
  (void)tamrix::snakeToCamel(text);

  const std::string whole(text);
  const std::optional<Json> parsed = tamrix::parseJson(whole);
  // The reader's own path for a text that is one string, and the one for a map of texts, read
  // exactly what the general parser reads.
  const Json general = Json::parse(whole, nullptr, /*allow_exceptions=*/false);
  TAMRIX_FUZZ_CHECK(parsed.has_value() == !general.is_discarded());
  if (parsed) TAMRIX_FUZZ_CHECK(*parsed == general);
  if (const auto map = tamrix::readJsonStringMap(whole)) {
    TAMRIX_FUZZ_CHECK(general.is_object() && general.size() == map->size());
    for (const auto& [key, value] : *map) {
      const auto it = general.find(key);
      TAMRIX_FUZZ_CHECK(it != general.end() && it->is_string() && it->get_ref<const std::string&>() == value);
    }
  }
  if (!parsed) return 0;
  const QByteArray written = tamrix::dumpJson(*parsed);
  const std::optional<Json> again = tamrix::parseJson(written);
  TAMRIX_FUZZ_CHECK(again.has_value());
  TAMRIX_FUZZ_CHECK(*again == *parsed);
  // The written form is the canonical one: writing it again changes nothing.
  TAMRIX_FUZZ_CHECK(tamrix::dumpJson(*again) == written);
  readAll(*parsed);
  return 0;
}
