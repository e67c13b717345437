/*
 * Turns the files in the update folder and a snapshot of the updater into the texts, tones and
 * actions of the pane. stateOf() copies the updater's getters into a plain struct,
 * loadLocalUpdateArtifacts() scans the disk, and layout() and artifactRow() combine the two. A
 * file is tied to a release only by the version cut from its name, which must equal latestVersion
 * exactly. Nothing is kept between calls, so a change shows only after a new snapshot or scan.
 */
#include "features/main_screen/controllers/update_files_pane_model.h"

#include "services/update/update_version_rules.h"
#include "strings/tr.h"
#include "utils/json_text_form.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// During these phases the release row offers no download button, and the latest file's row can
// show the stage label instead of a percentage.
bool stagePhase(UpdateDownloadPhase phase) {
  return phase == UpdateDownloadPhase::preparing || phase == UpdateDownloadPhase::waitingForTurn ||
         phase == UpdateDownloadPhase::verifying || phase == UpdateDownloadPhase::finalizing;
}

QString withPercent(const char* key, double progress) {
  return tr(QString::fromLatin1(key), {{QStringLiteral("percent"), QString::number(UpdateFilesPaneModel::percent(progress))}});
}

}  // namespace

UpdateFilesPaneModel::UpdaterState UpdateFilesPaneModel::stateOf(const UpdateProvider* provider) {
  UpdaterState state;
  if (!provider) return state;
  state.present = true;
  const Json result = provider->checkResult();
  if (result.is_object()) {
    const auto it = result.find("latestVersion");
    // Stays unset when the check result is no object or lacks the key; no file then counts as the
    // latest.
    if (it != result.end()) state.latestVersion = jsonTextForm(*it);
  }
  state.updateAvailable = provider->isUpdateAvailable();
  state.checking = provider->isChecking();
  state.downloading = provider->isDownloading();
  state.paused = provider->isPaused();
  state.installing = provider->isInstalling();
  state.progress = provider->downloadProgress();
  state.downloadedFile = provider->downloadedFile();
  state.errorText = provider->errorText();
  state.phase = provider->phase();
  state.activeStageLabel = provider->activeStageLabel();
  state.canResume = provider->canResume();
  return state;
}

QString UpdateFilesPaneModel::defaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/updates");
}

namespace {

const QString kPartialSuffix = QLatin1String(UpdateVersionRules::kPackageSuffix) + QStringLiteral(".part");

}  // namespace

// Needs the package prefix together with one of the two suffixes, so other files in the folder are
// never listed or offered for deletion.
bool UpdateFilesPaneModel::isUpdateFileName(const QString& name) {
  return name.startsWith(QLatin1String(UpdateVersionRules::kPackagePrefix)) &&
         (name.endsWith(QLatin1String(UpdateVersionRules::kPackageSuffix)) || name.endsWith(kPartialSuffix));
}

// Prefix followed by "1.4.0.tar.gz" or "1.4.0.tar.gz.part" gives "1.4.0" both times, so an
// unfinished download matches its release too. A name without these parts comes back unchanged.
QString UpdateFilesPaneModel::extractUpdateVersion(const QString& name) {
  QString v = name;
  if (v.startsWith(QLatin1String(UpdateVersionRules::kPackagePrefix)))
    v.remove(0, int(qstrlen(UpdateVersionRules::kPackagePrefix)));
  if (v.endsWith(kPartialSuffix))
    v.chop(kPartialSuffix.size());
  else if (v.endsWith(QLatin1String(UpdateVersionRules::kPackageSuffix)))
    v.chop(int(qstrlen(UpdateVersionRules::kPackageSuffix)));
  return v;
}

std::vector<UpdateLocalArtifact> UpdateFilesPaneModel::loadLocalUpdateArtifacts(const QString& folder) {
  std::vector<UpdateLocalArtifact> files;
  QDir dir(folder);
  if (!dir.exists()) return files;
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (!isUpdateFileName(name)) continue;
    // Asks the disk again without caching, because a download can rename or remove the file after
    // the listing. One that has gone is skipped.
    QFileInfo status(entry.absoluteFilePath());
    status.setCaching(false);
    if (!status.exists() || !status.isFile()) continue;
    UpdateLocalArtifact file;
    file.path = status.absoluteFilePath();
    file.name = name;
    file.version = extractUpdateVersion(name);
    file.partial = name.endsWith(kPartialSuffix);
    file.size = status.size();
    file.modified = status.lastModified().toUTC();
    files.push_back(std::move(file));
  }
  // Newest first; files with equal times keep their order from the listing.
  std::stable_sort(files.begin(), files.end(),
                   [](const UpdateLocalArtifact& a, const UpdateLocalArtifact& b) { return a.modified > b.modified; });
  return files;
}

UpdateFilesPaneModel::Layout UpdateFilesPaneModel::layout(const std::vector<UpdateLocalArtifact>& files,
                                                          const UpdaterState& state) {
  Layout layout;
  layout.ring = state.checking;
  // A partial file counts as well: with 1.4.0 as the latest and only its ".part" on disk, the
  // release row is left out and the file's own row stands for the release.
  const bool latestOnDisk =
      state.latestVersion && std::any_of(files.begin(), files.end(), [&](const UpdateLocalArtifact& f) {
        return f.version == *state.latestVersion;
      });
  if (!latestOnDisk && state.updateAvailable) {
    ReleaseRow row;
    row.name = QLatin1String(UpdateVersionRules::kPackagePrefix) +
               state.latestVersion.value_or(QStringLiteral("latest")) +
               QLatin1String(UpdateVersionRules::kPackageSuffix);
    if (state.downloading) {
      row.status = withPercent("update_downloading_with_percent", state.progress);
    } else {
      row.status = state.activeStageLabel.value_or(QStringLiteral("Доступен для скачивания"));
    }
    row.downloadButton = !state.downloading && !stagePhase(state.phase);
    layout.releaseRow = row;
  }
  // With an update available and no files, the release row is shown, so the pane is not empty and
  // needs no text.
  if (files.empty() && !state.updateAvailable) {
    layout.emptyText = state.checking ? tr(QStringLiteral("desktop_updates_checking"))
                                      : QStringLiteral("Локальных файлов обновлений пока нет.");
  }
  layout.errorText = state.errorText;
  return layout;
}

UpdateFilesPaneModel::ArtifactRow UpdateFilesPaneModel::artifactRow(const UpdateLocalArtifact& file,
                                                                    const UpdaterState& state) {
  const bool latest = state.latestVersion && *state.latestVersion == file.version;
  // Compares absolute paths, so a relative and an absolute spelling of the same file still match.
  // The version plays no part here.
  const bool downloaded =
      state.downloadedFile && QFileInfo(*state.downloadedFile).absoluteFilePath() == QFileInfo(file.path).absoluteFilePath();
  ArtifactRow row;
  // The first branch that fits decides the status, so the order of the branches is their priority.
  // Updater states such as downloading or paused apply only to the latest file; older ones fall
  // through to the last two branches.
  if (downloaded) {
    row.status = tr(QStringLiteral("update_ready_to_install"));
  } else if (latest && state.installing) {
    row.status = QStringLiteral("Запуск установки...");
  } else if (latest && state.downloading) {
    row.status = withPercent("update_downloading_with_percent", state.progress);
  } else if (latest && stagePhase(state.phase)) {
    row.status = state.activeStageLabel.value_or(QStringLiteral("Подготовка..."));
  } else if (latest && state.paused && state.canResume) {
    row.status = withPercent("update_paused_with_percent", state.progress);
  } else if (file.partial) {
    row.status = latest ? QStringLiteral("Частично скачан, можно продолжить") : QStringLiteral("Незавершённая загрузка");
  } else {
    row.status = latest ? QStringLiteral("Скачан текущий установщик") : QStringLiteral("Скачан ранее");
  }

  if (downloaded) {
    row.tone = Tone::green;
  } else if (latest && (state.downloading || stagePhase(state.phase) || state.paused)) {
    row.tone = Tone::orange;
  } else if (file.partial) {
    row.tone = Tone::orange;
  }

  // The order differs from the status chain: a running download offers pause before install is
  // considered. A latest file that is neither downloading, resumable nor the downloaded one gets
  // no action.
  if (latest && state.downloading) {
    row.action = Action::pause;
  } else if (latest && (file.partial || state.paused) && state.canResume) {
    row.action = Action::resume;
  } else if (downloaded) {
    row.action = Action::install;
  } else if (!latest) {
    row.action = Action::deleteFile;
  }
  return row;
}

// Units are powers of 1024: 1023 stays in bytes, 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
QString UpdateFilesPaneModel::formatSize(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < 1048576) return QString::number(double(bytes) / 1024, 'f', 1) + QStringLiteral(" KB");
  if (bytes >= 1073741824) return QString::number(double(bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
  return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// Rounds halves away from zero, so 0.125 gives 13. The range is not clamped: 1.2 would give 120.
int UpdateFilesPaneModel::percent(double progress) { return int(std::lround(progress * 100)); }

}  // namespace tamrix
