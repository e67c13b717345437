#pragma once

#include "core/json.h"
#include "providers/update_provider.h"

#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// What the settings list's update card shows for a state of the self-updater: the subtitle (with
// its bar), the action row and what a tap on the card does. Pure rules over a copy of the state.
class UpdateCardRules {
public:
  struct State {
    bool isChecking = false;
    bool isDownloading = false;
    bool isPaused = false;
    bool isInstalling = false;
    bool isResetting = false;
    double downloadProgress = 0;
    std::optional<QString> downloadedFile;
    std::optional<QString> error;
    UpdateDownloadPhase phase = UpdateDownloadPhase::idle;
    bool hasPartialDownload = false;
    int64_t localDownloadBytes = 0;
    Json updateInfo = nullptr;
    bool isUpdateAvailable = false;
    bool canResume = false;
    std::optional<QString> activeStageLabel;

    static State of(const UpdateProvider& provider);
  };

  enum class Tone { plain, error, orange, green, grey };

  struct Subtitle {
    QString text;
    Tone tone = Tone::plain;
    int weight = 400;
    int maxLines = 1;
    int pointSize = 13;
    // The thin bar's fill (0 … 1) and colour, when one is drawn.
    std::optional<double> bar;
    Tone barTone = Tone::orange;
    bool operator==(const Subtitle&) const = default;
  };

  enum class ChipAction { pause, forceResume, resume, continueDownload, install, download, check };

  struct Chip {
    ChipAction action;
    QString label;  // the tooltip and the accessible name
    Tone tone;
    bool operator==(const Chip&) const = default;
  };

  struct ActionRow {
    bool indicator = false;
    std::vector<Chip> chips;
    bool reset = false;
    bool operator==(const ActionRow&) const = default;
  };

  enum class MainAction { none, install, download, check };

  static bool isEarlyPhase(UpdateDownloadPhase phase);
  // The whole part of the progress in per cent (0.999 → 99).
  static int percent(double progress);
  static Subtitle subtitle(const State& state);
  static ActionRow actionRow(const State& state);
  static MainAction mainAction(const State& state);
  // The reset dialog's size line, only with at least one local byte.
  static std::optional<QString> resetSizeLine(const State& state);
};

}  // namespace tamrix
