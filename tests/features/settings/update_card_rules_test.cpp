/*
 * Checks the rules that turn an update state into what its card shows: subtitle, tone, progress
 * bar, action chips, the main action and the size line of the reset dialog. The rules are static
 * functions of a plain state, so nothing runs in the background. The tests start from a state with
 * a newer version, change a few fields and compare the outcome. Many cases set competing fields on
 * purpose, which makes them a record of which field wins.
 */
#include "features/settings/update_card_rules.h"

#include <gtest/gtest.h>

namespace update_card_rules_test {

using tamrix::Json;
using tamrix::UpdateCardRules;
using tamrix::UpdateDownloadPhase;
using Chip = UpdateCardRules::ChipAction;
using Tone = UpdateCardRules::Tone;

namespace {

UpdateCardRules::State available() {
  UpdateCardRules::State s;
  s.updateInfo = Json{{"updateAvailable", true}, {"latestVersion", "1.6.0"}, {"fileSize", "50.00 MB"}};
  s.isUpdateAvailable = true;
  return s;
}

// Order is kept, so comparing the result also fixes the order in which the chips appear.
std::vector<Chip> chipsOf(const UpdateCardRules::ActionRow& row) {
  std::vector<Chip> out;
  for (const auto& chip : row.chips) out.push_back(chip.action);
  return out;
}

TEST(UpdateCardRules, EachStateHasItsSubtitleAndActions) {
  struct Case {
    const char* name;
    UpdateCardRules::State state;
    QString subtitle;
    Tone tone;
    std::optional<double> bar;
    Tone barTone;
    bool indicator;
    std::vector<Chip> chips;
    bool reset;
  };
  auto checking = UpdateCardRules::State{};
  checking.isChecking = true;
  auto downloading = available();
  downloading.isDownloading = true;
  downloading.phase = UpdateDownloadPhase::downloading;
  // The percentage is cut, not rounded: 0.999 gives "99%", so 100% is not shown early. The bar
  // still gets the exact 0.999.
  downloading.downloadProgress = 0.999;
  auto paused = available();
  paused.isPaused = true;
  paused.canResume = true;
  paused.downloadProgress = 0.4;
  // Neither downloading nor paused, only a partial file: the text offers to continue at 25%, but
  // no bar is drawn despite the progress.
  auto partial = available();
  partial.hasPartialDownload = true;
  partial.downloadProgress = 0.25;
  // The download flag is still set, yet the verifying phase decides: the stage label replaces the
  // percentage, and the indicator takes the place of the pause and resume chips.
  auto verifying = available();
  verifying.isDownloading = true;
  verifying.phase = UpdateDownloadPhase::verifying;
  verifying.activeStageLabel = QStringLiteral("Проверка скачанного пакета...");
  verifying.downloadProgress = 0.5;
  // A finished file drops the bar even though the progress is 1.0.
  auto ready = available();
  ready.downloadedFile = QStringLiteral("/u/tamrix-linux-x86_64-1.6.0.tar.gz");
  ready.phase = UpdateDownloadPhase::readyToInstall;
  ready.activeStageLabel = QStringLiteral("Готово к установке");
  ready.downloadProgress = 1.0;
  // Update info that says "no" differs from having none: this reads as the latest version
  // installed, while an empty state asks for a check.
  auto latest = UpdateCardRules::State{};
  latest.updateInfo = Json{{"updateAvailable", false}};
  // Copied from the downloading state, so the 0.999 progress is still set; the error must hide the
  // bar, withdraw the reset and offer a new download.
  auto failedDownload = downloading;
  failedDownload.isDownloading = false;
  failedDownload.phase = UpdateDownloadPhase::failed;
  failedDownload.error = QStringLiteral("SHA-256 mismatch");
  // Only the actions change against the ready state: the subtitle stays, while the chips and the
  // reset give way to the indicator.
  auto resetting = ready;
  resetting.isResetting = true;
  const Case cases[] = {
      {"before any check", {}, "Нажмите для проверки", Tone::plain, {}, Tone::orange, false, {Chip::check}, false},
      {"checking", checking, "Загрузка...", Tone::plain, {}, Tone::orange, true, {}, false},
      {"newer version",
       available(),
       "Версия 1.6.0 (50.00 MB)",
       Tone::orange,
       {},
       Tone::orange,
       false,
       {Chip::download},
       false},
      {"downloading at 0.999",
       downloading,
       "Загрузка... 99%",
       Tone::plain,
       0.999,
       Tone::orange,
       false,
       {Chip::pause, Chip::forceResume},
       true},
      {"paused at 0.4", paused, "Пауза (40%)", Tone::orange, 0.4, Tone::grey, false, {Chip::resume}, true},
      {"a partial after a restart",
       partial,
       "Можно продолжить (25%)",
       Tone::orange,
       {},
       Tone::orange,
       false,
       {Chip::continueDownload},
       true},
      {"verifying", verifying, "Проверка скачанного пакета...", Tone::orange, 0.5, Tone::orange, true, {}, true},
      {"verified", ready, "Готово к установке", Tone::green, {}, Tone::orange, false, {Chip::install}, true},
      {"latest installed",
       latest,
       "Установлена последняя версия",
       Tone::green,
       {},
       Tone::orange,
       false,
       {Chip::check},
       false},
      {"an error wins",
       failedDownload,
       "Ошибка установки: SHA-256 mismatch",
       Tone::error,
       {},
       Tone::orange,
       false,
       {Chip::download},
       false},
      {"resetting", resetting, "Готово к установке", Tone::green, {}, Tone::orange, true, {}, false},
  };
  for (const Case& c : cases) {
    const auto subtitle = UpdateCardRules::subtitle(c.state);
    EXPECT_EQ(subtitle.text, c.subtitle) << c.name;
    EXPECT_EQ(subtitle.tone, c.tone) << c.name;
    EXPECT_EQ(subtitle.bar, c.bar) << c.name;
    // Without a bar its tone has no meaning, so the value in the table is then just a filler.
    if (c.bar) {
      EXPECT_EQ(subtitle.barTone, c.barTone) << c.name;
    }
    const auto row = UpdateCardRules::actionRow(c.state);
    EXPECT_EQ(row.indicator, c.indicator) << c.name;
    EXPECT_EQ(chipsOf(row), c.chips) << c.name;
    EXPECT_EQ(row.reset, c.reset) << c.name;
  }
}

TEST(UpdateCardRules, TheMainActionInstallsDownloadsOrChecksAndNothingWhileBusy) {
  // The busy states keep the available update, which proves that being busy outranks it. The ready
  // state keeps it too, so a downloaded file must win over downloading again.
  auto checking = available();
  checking.isChecking = true;
  auto downloading = available();
  downloading.isDownloading = true;
  auto ready = available();
  ready.downloadedFile = QStringLiteral("/u/x.dmg");
  const std::vector<std::pair<UpdateCardRules::State, UpdateCardRules::MainAction>> cases = {
      {checking, UpdateCardRules::MainAction::none},
      {downloading, UpdateCardRules::MainAction::none},
      {ready, UpdateCardRules::MainAction::install},
      {available(), UpdateCardRules::MainAction::download},
      {UpdateCardRules::State{}, UpdateCardRules::MainAction::check},
  };
  // These states carry no names, so the index tells which pair failed.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(UpdateCardRules::mainAction(cases[i].first), cases[i].second) << i;
}

TEST(UpdateCardRules, TheResetDialogNamesTheLocalBytesOnlyWhenThereIsOne) {
  auto state = available();
  // The byte count has not been set at this point, so there is no line at all rather than one
  // saying zero.
  EXPECT_EQ(UpdateCardRules::resetSizeLine(state), std::nullopt);
  state.localDownloadBytes = 1536;
  EXPECT_EQ(UpdateCardRules::resetSizeLine(state), QStringLiteral("Будет удалено локальных данных: 1.5 KB"));
  // A single byte is already enough for the line to appear, written in plain bytes.
  state.localDownloadBytes = 1;
  EXPECT_EQ(UpdateCardRules::resetSizeLine(state), QStringLiteral("Будет удалено локальных данных: 1 B"));
}

}  // namespace

}  // namespace update_card_rules_test
