/*
 * Turns the artifacts found in a folder and the updater's current state into a column of cards.
 * The updater's changed signal and a successful delete both lead to reload(), which reads the
 * folder and then calls _rebuild(). That step discards the old cards and asks UpdateFilesPaneModel
 * which cards, statuses and actions to show, so those decisions lie in the model. Clicks go back
 * to the updater or to _delete(), through pointers that turn null when their object is destroyed.
 */
#include "screens/settings/panes/update_files_pane.h"

#include "design/glass_style.h"
#include "services/notifications/app_notification_service.h"
#include "strings/tr.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"

#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tamrix {

namespace {

using Model = UpdateFilesPaneModel;

GlassText* line(const QString& value, double size, int weight, GlassText::ColorFn color) {
  return new GlassText(value, size, weight, std::move(color));
}

// Gives back a function of the style rather than a colour, so the tone is resolved against
// whichever GlassStyle it is called with.
GlassText::ColorFn filesPaneToneColor(Model::Tone tone) {
  return [tone](const GlassStyle& s) {
    switch (tone) {
      case Model::Tone::green: return s.tokens.success;
      case Model::Tone::orange: return s.tokens.warning;
      // Leaves the switch for the neutral colour below, where onSurface stands in when the scheme
      // has no valid onSurfaceVariant.
      case Model::Tone::muted: break;
    }
    return s.scheme.onSurfaceVariant.isValid() ? s.scheme.onSurfaceVariant : s.scheme.onSurface;
  };
}

// Returns the card and points the caller's `inner` at its content layout. _rebuild() reuses one
// variable for its cards, so rows must be added before the next call moves it on.
GlassCard* updateFilesCard(QVBoxLayout*& inner) {
  auto* c = new GlassCard;
  auto* cBody = new QWidget;
  inner = new QVBoxLayout(cBody);
  inner->setContentsMargins(0, 0, 0, 0);
  c->setPadding(QMargins(16, 16, 16, 16));
  c->setChild(cBody);
  inner->setSpacing(4);
  return c;
}

}  // namespace

UpdateFilesPane::UpdateFilesPane(UpdateProvider* updates, QString folder, QWidget* parent)
    : QWidget(parent), _updates(updates), _folder(std::move(folder)) {
  setObjectName(QStringLiteral("UpdateFilesPane"));
  _rows = new QVBoxLayout(this);
  _rows->setContentsMargins(0, 0, 0, 0);
  _rows->setSpacing(10);
  // The updater is optional; without it the pane is filled by the direct call below and by later
  // calls of reload().
  if (_updates) connect(_updates, &UpdateProvider::changed, this, &UpdateFilesPane::reload);
  reload();
}

void UpdateFilesPane::reload() {
  _files = Model::loadLocalUpdateArtifacts(_folder);
  _rebuild();
}

void UpdateFilesPane::_rebuild() {
  // takeAt() hands over the layout item but not its widget, so the two are freed separately. The
  // widget waits for the event loop because a rebuild can start inside the click of a button on
  // one of these cards: delete, _delete(), reload(), here. The trailing stretch has no widget.
  while (QLayoutItem* item = _rows->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // Null here if there was no updater or it has since been destroyed.
  const Model::UpdaterState state = Model::stateOf(_updates.data());
  const Model::Layout layout = Model::layout(_files, state);
  QVBoxLayout* inner = nullptr;

  GlassCard* intro = updateFilesCard(inner);
  auto* introRow = new QHBoxLayout;
  introRow->addWidget(
      line(QStringLiteral("Локальные файлы обновлений: скачанный установщик и текущая загрузка. Основные "
                          "кнопки остаются слева, здесь отображается состояние файлов."),
           13, 400, filesPaneToneColor(Model::Tone::muted)),
      1);
  if (layout.ring) introRow->addWidget(line(QStringLiteral("⟳"), 18, 400, filesPaneToneColor(Model::Tone::orange)));
  inner->addLayout(introRow);
  _rows->addWidget(intro);

  if (layout.releaseRow) {
    GlassCard* release = updateFilesCard(inner);
    release->setObjectName(QStringLiteral("release_row"));
    inner->addWidget(line(layout.releaseRow->name, 14, 700, filesPaneToneColor(Model::Tone::muted)));
    inner->addWidget(line(layout.releaseRow->status, 13, 400, filesPaneToneColor(Model::Tone::orange)));
    if (layout.releaseRow->downloadButton) {
      // The button's closure may outlive the updater, so it holds a QPointer and a late click does
      // nothing.
      QPointer<UpdateProvider> updates = _updates;
      inner->addWidget(new AppButton(tamrix::tr(QStringLiteral("desktop_download")), [updates] {
        if (updates) updates->startDownload();
      }));
    }
    _rows->addWidget(release);
  }

  for (const UpdateLocalArtifact& file : _files) {
    const Model::ArtifactRow row = Model::artifactRow(file, state);
    GlassCard* c = updateFilesCard(inner);
    c->setObjectName(QStringLiteral("artifact_row"));
    inner->addWidget(line(file.name, 14, 700, filesPaneToneColor(Model::Tone::muted)));
    inner->addWidget(
        line(row.status + QStringLiteral(" • ") + Model::formatSize(file.size), 13, 400, filesPaneToneColor(row.tone)));
    QPointer<UpdateProvider> updates = _updates;
    QPointer<UpdateFilesPane> self(this);
    AppButton* action = nullptr;
    switch (row.action) {
      case Model::Action::pause:
        action = new AppButton(QStringLiteral("Пауза"), [updates] { if (updates) updates->pauseDownload(); });
        break;
      case Model::Action::resume:
        action = new AppButton(QStringLiteral("Продолжить"), [updates] { if (updates) updates->resumeDownload(); });
        break;
      case Model::Action::install:
        action = new AppButton(tamrix::tr(QStringLiteral("install")), [updates] { if (updates) updates->install(); });
        break;
      case Model::Action::deleteFile:
        // The artifact is captured by value: a successful delete makes reload() replace _files,
        // which would leave a reference into the vector dangling.
        action = new AppButton(
            QStringLiteral("Удалить локальный файл"), [self, file] { if (self) self->_delete(file); },
            AppButtonType::danger);
        break;
      case Model::Action::none:
        break;
    }
    // Action::none leaves the pointer null, and the card then shows the name, status and size
    // without a button.
    if (action) {
      action->setObjectName(QStringLiteral("artifact_action"));
      inner->addWidget(action);
    }
    _rows->addWidget(c);
  }

  if (layout.emptyText) {
    GlassCard* empty = updateFilesCard(inner);
    empty->setObjectName(QStringLiteral("empty_card"));
    inner->addWidget(line(*layout.emptyText, 13, 400, filesPaneToneColor(Model::Tone::muted)));
    _rows->addWidget(empty);
  }
  // Tested apart from emptyText, so both cards can appear together. The error colour is not one of
  // the model's tones and is read from the style directly.
  if (layout.errorText) {
    GlassCard* error = updateFilesCard(inner);
    inner->addWidget(line(*layout.errorText, 13, 500, [](const GlassStyle& s) { return s.tokens.error; }));
    _rows->addWidget(error);
  }
  // Takes up the spare height so that the cards stay at the top.
  _rows->addStretch(1);
}

void UpdateFilesPane::_delete(const UpdateLocalArtifact& file) {
  QFile target(file.path);
  // On failure the reason is shown and the rows stay as they were; the folder is read again after
  // a successful removal.
  if (!target.remove()) {
    AppNotificationService::error(QStringLiteral("Не удалось удалить файл: ") + target.errorString());
    return;
  }
  reload();
}

}  // namespace tamrix
