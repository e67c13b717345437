/*
 * Checks the tables behind AppStrings and the lookup over them. The first test takes the Russian
 * key sets as the reference and derives from them what other languages must hold, so a key added
 * or dropped in one language shows up as a set difference. The second scans texts of both tables
 * for words that do not belong on this desktop. The last calls AppStrings::get with keys and
 * languages that make it fall back or fill placeholders. The tests only read the tables and do not
 * depend on each other's order.
 */
#include "strings/app_strings.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using tamrix::AppStrings;
using tamrix::StringArgs;

namespace {

// A language the table lacks gives an empty set, so a comparison fails with a readable difference
// instead of dereferencing the end iterator.
QSet<QString> keysOf(const AppStrings::Table& table, const QString& code) {
  QSet<QString> keys;
  auto it = table.find(code);
  if (it == table.end()) return keys;
  for (auto k = it->second.keyBegin(); k != it->second.keyEnd(); ++k) keys.insert(*k);
  return keys;
}

TEST(AppStrings, EachLanguageHasTheKeysItIsGiven) {
  const auto& main = AppStrings::mainTable();
  const auto& extra = AppStrings::extraTable();
  const QSet<QString> ruMain = keysOf(main, "ru");
  const QSet<QString> ruExtra = keysOf(extra, "ru");

  // Checking Russian is enough for English too, since the next two expectations require English to
  // have the same keys in each table.
  EXPECT_FALSE(ruMain.intersects(ruExtra)) << "a key lives in one table only";
  EXPECT_EQ(keysOf(main, "en"), ruMain);
  EXPECT_EQ(keysOf(extra, "en"), ruExtra);

  // Gaps are written as subtractions from the Russian set, so a new main key is expected in every
  // language unless it is removed here. The numbers follow: 102 keys less calls_missed is 101, and
  // less the seven onboarding keys is 94.
  const QSet<QString> withoutMissed = ruMain - QSet<QString>{"calls_missed"};
  const QSet<QString> withoutOnboardingSteps =
      withoutMissed - QSet<QString>{"gen_step_label", "gen_stage_keys",        "gen_stage_secure", "gen_stage_register",
                                    "gen_stage_done", "gen_explainer_offline", "onb_wizard_step"};
  // The extra keys that the five languages besides Russian and English must have, listed in full
  // because they are the small part: 26 of 324.
  const QSet<QString> shared = {"call_status_completed",
                                "call_status_missed",
                                "call_status_cancelled",
                                "call_status_failed",
                                "call_status_declined",
                                "call_status_declined_by_peer_compact",
                                "call_status_declined_by_peer_full",
                                "call_status_no_answer_compact",
                                "call_status_no_answer_full",
                                "call_status_busy_compact",
                                "call_status_busy_full",
                                "call_status_not_reached_compact",
                                "call_status_not_reached_full",
                                "call_encryption_title",
                                "notification_diagnostics_title",
                                "permissions_check_title",
                                "storage_section_title",
                                "media_library_title",
                                "clear_cache_title",
                                "network_section_title",
                                "use_domain_tls",
                                "message_input_hint",
                                "attachment_caption_hint",
                                "voice_hold_to_record",
                                "voice_tap_to_record",
                                "voice_tap_to_stop"};
  struct Case {
    const char* code;
    int mainCount;
    int extraCount;
    QSet<QString> mainKeys;
    QSet<QString> extraKeys;
  };
  // The Russian row compares its sets with themselves, so only its counts can fail. They catch a
  // key added to or lost from all languages together, which the set comparisons would let through,
  // and must be updated with the tables.
  const Case cases[] = {
      {"ru", 102, 324, ruMain, ruExtra},
      {"en", 102, 324, ruMain, ruExtra},
      {"es", 101, 26, withoutMissed, shared},
      {"de", 101, 26, withoutMissed, shared},
      {"fr", 101, 26, withoutMissed, shared},
      {"zh", 94, 26, withoutOnboardingSteps, shared},
      {"ar", 94, 26, withoutOnboardingSteps, shared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(keysOf(main, c.code).size(), c.mainCount);
    EXPECT_EQ(keysOf(extra, c.code).size(), c.extraCount);
    EXPECT_EQ(keysOf(main, c.code), c.mainKeys);
    EXPECT_EQ(keysOf(extra, c.code), c.extraKeys);
    // Unlike keysOf, at() throws for a language the table lacks, so such a row ends the test here.
    for (const auto* table : {&main, &extra}) {
      for (const QString& text : table->at(c.code)) EXPECT_FALSE(text.isEmpty());
    }
  }
  // Seven matches the rows above, so an eighth language in the main table fails until it gets a
  // row of its own.
  EXPECT_EQ(main.size(), 7u);
  for (const char* code : {"ru", "en", "es", "de", "fr", "zh", "ar"})
    EXPECT_EQ(AppStrings::get("app_name", code), "Tamrix");
}

// The tables' texts are shown on this desktop in some language: none names another system, its
// services or a phone (\bphone leaves "microphone" alone). The one row of the other system's push
// diagnostics is kept with the table and never shown: the diagnostics here have no such row.
TEST(AppStrings, NoTextNamesAnotherSystemOrAPhone) {
  // Skipped by key, so the exemption holds in each language and for this one row only.
  const QSet<QString> neverShown{QStringLiteral("diag_fcm_token")};
  // Case is ignored, so short names need word boundaries: without them "iOS" would match inside
  // "kiosk". "\bTelefon" has no closing boundary and therefore also catches compounds such as
  // "Telefonnummer".
  static const QRegularExpression elsewhere(
      QStringLiteral("macOS|Android|\\biOS\\b|Keychain|Finder|Xiaomi|MIUI|\\bFCM\\b|\\bGMS\\b|телефон|смартфон|мобильн|"
                     "\\bphone|mobile|teléfono|móvil|téléphone|\\bHandy\\b|\\bTelefon|手机|电话|هاتف|جوال"),
      QRegularExpression::CaseInsensitiveOption);
  for (const auto* table : {&AppStrings::mainTable(), &AppStrings::extraTable()}) {
    for (const auto& [code, texts] : *table) {
      for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        if (neverShown.contains(it.key())) continue;
        EXPECT_FALSE(it.value().contains(elsewhere))
            << code.toStdString() << " " << it.key().toStdString() << ": " << it.value().toStdString();
      }
    }
  }
}

// Each row fixes one step of the lookup: the asked language, then English, then the key itself,
// with placeholders filled in whatever text was found. The "zh" step label shows both at once:
// Chinese lacks the key, so the English text is used and {n} becomes 2.
TEST(AppStrings, LookupFallsBackToEnglishThenRussianThenTheKey) {
  struct Case {
    const char* key;
    const char* code;
    StringArgs args;
    QString expected;
  };
  const Case cases[] = {
      {"next", "de", {}, "Weiter"},
      {"desktop_download", "de", {}, "Download"},        // only Russian and English
      {"message_input_hint", "de", {}, "Nachricht..."},  // an extra key every language has
      {"calls_missed", "fr", {}, "Missed"},
      {"gen_step_label", "zh", {{"n", "2"}}, "Step 2 of 3"},
      {"gen_step_label", "ru", {{"n", "2"}}, "Шаг 2 из 3"},
      {"cancel", "pt", {}, "Cancel"},  // a language without texts
      {"no_such_key {n}", "en", {{"n", "5"}}, "no_such_key 5"},
      {"onb_wizard_step", "en", {{"n", "1"}}, "Step 1 of {total}"},  // a missing value leaves its placeholder
      {"contact_added_named", "ru", {{"name", "Анна"}, {"unused", "x"}}, "Анна добавлен в контакты"},
      // Plain replacement in order: a value holding a later placeholder is filled too.
      {"storage_files_count", "ru", {{"count", "{size}"}, {"size", "3 МБ"}}, "3 МБ файлов • 3 МБ"},
      {"contact_request_prompt_named", "en", {{"name", "Bo"}}, "Bo added you to contacts.\n\nAdd back?"},
      {"empty_search_description_query", "en", {{"query", "x"}}, "Nothing found for \"x\"."},
      {"open_app_settings_hint", "ru", {}, " Откройте настройки приложения для окончательного разрешения."},
  };
  for (const Case& c : cases) EXPECT_EQ(AppStrings::get(c.key, c.code, c.args), c.expected) << c.key << " " << c.code;
}

}  // namespace
