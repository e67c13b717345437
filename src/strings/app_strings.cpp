/*
 * Turns the compiled-in rows into per-language hashes and looks texts up through a chain of
 * fallbacks. Both tables are built on the first lookup and never change afterwards, so find can
 * hand out pointers into them.
 */
#include "strings/app_strings.h"

#include "strings/app_strings_data.h"

namespace tamrix {
namespace {

// The position here is the index into StringRow::texts, so both orders must change together.
const char* const kCodes[] = {"ru", "en", "es", "de", "fr", "zh", "ar"};

AppStrings::Table buildTable(const strings::StringRow* rows, size_t count) {
  AppStrings::Table table;
  // Gives every language an entry, even one without a single text.
  for (const char* code : kCodes) table[QString::fromLatin1(code)];
  for (size_t i = 0; i < count; ++i) {
    for (size_t lang = 0; lang < std::size(kCodes); ++lang) {
      // A null text is left out rather than stored empty, which lets the lookup move on to the
      // next table.
      if (const char* text = rows[i].texts[lang]) {
        table[QString::fromLatin1(kCodes[lang])].insert(QString::fromLatin1(rows[i].key), QString::fromUtf8(text));
      }
    }
  }
  return table;
}

const QString* find(const AppStrings::Table& table, const QString& code, const QString& key) {
  auto language = table.find(code);
  if (language == table.end()) return nullptr;
  auto it = language->second.constFind(key);
  return it == language->second.constEnd() ? nullptr : &it.value();
}

}  // namespace

const AppStrings::Table& AppStrings::mainTable() {
  static const Table table = buildTable(strings::kMainRows, strings::kMainRowsCount);
  return table;
}

const AppStrings::Table& AppStrings::extraTable() {
  static const Table table = buildTable(strings::kExtraRows, strings::kExtraRowsCount);
  return table;
}

QString AppStrings::fill(QString text, const StringArgs& args) {
  // Later arguments also see text put in by earlier ones: with a = "{b}" and b = "x", "{a}" ends
  // as "x".
  for (const auto& [name, value] : args) text.replace("{" + name + "}", value);
  return text;
}

QString AppStrings::get(const QString& key, const QString& languageCode, const StringArgs& args) {
  const std::pair<const Table*, QString> order[] = {
      {&mainTable(), languageCode},         {&extraTable(), languageCode},
      {&mainTable(), QStringLiteral("en")}, {&extraTable(), QStringLiteral("en")},
      {&mainTable(), QStringLiteral("ru")}, {&extraTable(), QStringLiteral("ru")},
  };
  QString text = key;
  for (const auto& [table, code] : order) {
    if (const QString* found = find(*table, code, key)) {
      text = *found;
      break;
    }
  }
  // Placeholders are filled even when the text is the key itself.
  return args.empty() ? text : fill(std::move(text), args);
}

}  // namespace tamrix
