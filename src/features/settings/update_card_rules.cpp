/*
 * Turns one snapshot of an UpdateProvider into what an update card shows: subtitle, buttons, main
 * action and reset line. State::of reads the provider, and the other rules work on that State
 * alone, so they can be tried on hand-made states. Several flags can be set at once; the order of
 * the if chains decides which one wins, and subtitle and actionRow use similar but not identical
 * orders. Moving a branch therefore changes the card wherever states overlap.
 */
#include "features/settings/update_card_rules.h"

#include "features/settings/settings_list_rules.h"
#include "strings/tr.h"
#include "utils/json_text_form.h"

#include <cmath>

namespace tamrix {

namespace {

QString text(const char* key) { return tamrix::tr(QString::fromLatin1(key)); }

// A result that is not an object, a missing key, a null and a value without a text form all come
// out empty, so the version line can be built regardless.
QString infoText(const Json& info, const char* key) {
  if (!info.is_object()) return {};
  const auto it = info.find(key);
  if (it == info.end() || it->is_null()) return {};
  return jsonTextForm(*it).value_or(QString());
}

}  // namespace

UpdateCardRules::State UpdateCardRules::State::of(const UpdateProvider& provider) {
  State s;
  s.isChecking = provider.isChecking();
  s.isDownloading = provider.isDownloading();
  s.isPaused = provider.isPaused();
  s.isInstalling = provider.isInstalling();
  s.isResetting = provider.isResetting();
  s.downloadProgress = provider.downloadProgress();
  s.downloadedFile = provider.downloadedFile();
  s.error = provider.errorText();
  s.phase = provider.phase();
  s.hasPartialDownload = provider.hasPartialDownload();
  s.localDownloadBytes = provider.localDownloadBytes();
  s.updateInfo = provider.checkResult();
  s.isUpdateAvailable = provider.isUpdateAvailable();
  s.canResume = provider.canResume();
  s.activeStageLabel = provider.activeStageLabel();
  return s;
}

// In these phases the card offers an indicator instead of pause or resume chips, and its subtitle
// is the stage label if there is one.
bool UpdateCardRules::isEarlyPhase(UpdateDownloadPhase phase) {
  return phase == UpdateDownloadPhase::preparing || phase == UpdateDownloadPhase::waitingForTurn ||
         phase == UpdateDownloadPhase::verifying || phase == UpdateDownloadPhase::finalizing;
}

// Cuts the fraction off instead of rounding, so 0.999 gives 99 and not 100.
int UpdateCardRules::percent(double progress) { return int(std::trunc(progress * 100.0)); }

UpdateCardRules::Subtitle UpdateCardRules::subtitle(const State& s) {
  const QString pct = QString::number(percent(s.downloadProgress));
  // Strictly between the ends: progress 0 or 1 gives no bar beside a stage label and no offer to
  // resume a partial download.
  const bool inside = s.downloadProgress > 0 && s.downloadProgress < 1;
  Subtitle out;
  // An error hides the other states, even a running download.
  if (s.error) {
    out.text = tamrix::tr(QStringLiteral("install_error_named"), {{QStringLiteral("error"), *s.error}});
    out.tone = Tone::error;
    out.maxLines = 2;
    out.pointSize = 12;
  } else if (s.activeStageLabel && (isEarlyPhase(s.phase) || s.isInstalling)) {
    // Needs a label; an early phase without one falls through to the branches below, for example
    // to the download percentage.
    out.text = *s.activeStageLabel;
    out.tone = Tone::orange;
    out.weight = 600;
    out.maxLines = 2;
    if (inside) out.bar = s.downloadProgress;
  } else if (s.isDownloading) {
    out.text = tamrix::tr(QStringLiteral("update_downloading_with_percent"), {{QStringLiteral("percent"), pct}});
    out.bar = s.downloadProgress;
  } else if (s.isPaused && s.canResume) {
    out.text = tamrix::tr(QStringLiteral("update_paused_with_percent"), {{QStringLiteral("percent"), pct}});
    out.tone = Tone::orange;
    out.bar = s.downloadProgress;
    out.barTone = Tone::grey;
  } else if (s.hasPartialDownload && !s.downloadedFile && inside) {
    out.text = tamrix::tr(QStringLiteral("update_can_resume_with_percent"), {{QStringLiteral("percent"), pct}});
    out.tone = Tone::orange;
    out.weight = 600;
    out.maxLines = 2;
  } else if (!s.downloadedFile && s.isChecking) {
    out.text = text("loading");
  } else if (!s.downloadedFile && !s.updateInfo.is_null() && s.isUpdateAvailable) {
    out.text = tamrix::tr(QStringLiteral("update_version_with_size"),
                          {{QStringLiteral("version"), infoText(s.updateInfo, "latestVersion")},
                           {QStringLiteral("size"), infoText(s.updateInfo, "fileSize")}});
    out.tone = Tone::orange;
    out.weight = 600;
    out.maxLines = 2;
  } else if (!s.downloadedFile && !s.updateInfo.is_null()) {
    out.text = text("update_latest_installed");
    out.tone = Tone::green;
  } else if (!s.downloadedFile) {
    out.text = text("update_tap_to_check");
  } else {
    // A downloaded file is certain here, as the branch above takes the remaining states without
    // one.
    out.text = text("update_ready_to_install");
    out.tone = Tone::green;
    out.weight = 700;
  }
  return out;
}

UpdateCardRules::ActionRow UpdateCardRules::actionRow(const State& s) {
  ActionRow row;
  const bool inside = s.downloadProgress > 0 && s.downloadProgress < 1;
  if (s.isChecking || s.isInstalling || s.isResetting) {
    // These busy states offer neither chips nor reset, so the row starts and clears nothing
    // meanwhile.
    row.indicator = true;
  } else if (isEarlyPhase(s.phase)) {
    row.indicator = true;
    row.reset = true;
  } else if (s.isDownloading) {
    row.chips = {{ChipAction::pause, text("tooltip_pause"), Tone::orange},
                 {ChipAction::forceResume, text("tooltip_force_resume"), Tone::orange}};
    row.reset = true;
  } else if (s.isPaused && s.canResume) {
    row.chips = {{ChipAction::resume, text("tooltip_resume"), Tone::green}};
    row.reset = true;
  } else if (s.hasPartialDownload && !s.downloadedFile && inside) {
    row.chips = {{ChipAction::continueDownload, text("tooltip_resume_download"), Tone::green}};
    row.reset = true;
  } else if (s.downloadedFile) {
    row.chips = {{ChipAction::install, text("install"), Tone::green}};
    row.reset = true;
  } else if (s.isUpdateAvailable) {
    row.chips = {{ChipAction::download, text("update_download_action"), Tone::orange}};
  } else {
    row.chips = {{ChipAction::check, text("check_updates"), Tone::orange}};
  }
  return row;
}

UpdateCardRules::MainAction UpdateCardRules::mainAction(const State& s) {
  if (s.isChecking) return MainAction::none;
  // A downloaded file wins over the isDownloading flag, but a running check comes before both.
  if (s.downloadedFile) return MainAction::install;
  if (s.isDownloading) return MainAction::none;
  // Paused and partial downloads are not told apart here: with an update available they also give
  // download.
  return s.isUpdateAvailable ? MainAction::download : MainAction::check;
}

std::optional<QString> UpdateCardRules::resetSizeLine(const State& s) {
  // Zero or a negative count gives no line; 1536 bytes would put "1.5 KB" into the text.
  if (s.localDownloadBytes < 1) return std::nullopt;
  return tamrix::tr(QStringLiteral("update_reset_local_progress_named"),
                    {{QStringLiteral("size"), SettingsListRules::formatSize(s.localDownloadBytes)}});
}

}  // namespace tamrix
