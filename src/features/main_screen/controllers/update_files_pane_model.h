#pragma once

#include "providers/update_provider.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// One update file found in the updater's download folder.
struct UpdateLocalArtifact {
  QString path;
  QString name;
  QString version;
  bool partial = false;  // an unfinished download (".tar.gz.part")
  qint64 size = 0;
  QDateTime modified;
  bool operator==(const UpdateLocalArtifact&) const = default;
};

// The rules of the split view's update files pane, over a snapshot of the updater's state so that
// they read the same with an updater and without one.
class UpdateFilesPaneModel {
public:
  // What the pane reads of `UpdateProvider`; the defaults are what shows without one.
  struct UpdaterState {
    bool present = false;
    std::optional<QString> latestVersion;
    bool updateAvailable = false;
    bool checking = false;
    bool downloading = false;
    bool paused = false;
    bool installing = false;
    double progress = 0;
    std::optional<QString> downloadedFile;
    std::optional<QString> errorText;
    UpdateDownloadPhase phase = UpdateDownloadPhase::idle;
    std::optional<QString> activeStageLabel;
    bool canResume = false;
  };

  enum class Action { none, pause, resume, install, deleteFile };
  // green: ready to install; orange: in progress or unfinished; muted: anything else.
  enum class Tone { green, orange, muted };

  struct ArtifactRow {
    QString status;
    Tone tone = Tone::muted;
    Action action = Action::none;
    bool operator==(const ArtifactRow&) const = default;
  };

  struct ReleaseRow {
    QString name;
    QString status;
    bool downloadButton = false;
  };

  // The pane top to bottom, apart from the file rows themselves.
  struct Layout {
    bool ring = false;                    // a check runs
    std::optional<ReleaseRow> releaseRow;  // the available release, when no latest file is on disk
    std::optional<QString> emptyText;     // when there is nothing to list
    std::optional<QString> errorText;
  };

  static UpdaterState stateOf(const UpdateProvider* provider);

  // "<AppDataLocation>/updates": where the updater downloads.
  static QString defaultFolder();
  // The update files in `folder`, newest first; empty when the folder is missing or unreadable.
  static std::vector<UpdateLocalArtifact> loadLocalUpdateArtifacts(const QString& folder);
  static bool isUpdateFileName(const QString& name);
  static QString extractUpdateVersion(const QString& name);

  static Layout layout(const std::vector<UpdateLocalArtifact>& files, const UpdaterState& state);
  static ArtifactRow artifactRow(const UpdateLocalArtifact& file, const UpdaterState& state);

  // "512 B", "1.5 KB", "2.0 MB", "1.0 GB".
  static QString formatSize(qint64 bytes);
  // The progress as a whole percentage (0.456 gives 46).
  static int percent(double progress);
};

}  // namespace tamrix
