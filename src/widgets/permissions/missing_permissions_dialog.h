#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace tamrix {

class GlassOverlay;

// The dialog that lists the permissions the user must grant by hand, with one "Открыть" per
// permission (its pane, the dialog stays) and "Позже" / "Открыть настройки" (closes, opens the
// microphone pane). Rows come in the order microphone, camera, notification.
class MissingPermissionsDialog {
public:
  static constexpr int kContentWidth = 420;
  static inline const QString kTitle = QStringLiteral("Требуются разрешения");
  static inline const QString kIntroText = QStringLiteral(
      "tamrix не может получить доступ к необходимым ресурсам.\n"
      "Пожалуйста, разрешите доступ вручную в настройках рабочего стола:");
  static inline const QString kSettingsPath = QStringLiteral("Параметры → Конфиденциальность");
  using PaneOpener = std::function<void(const QString& pane)>;

  MissingPermissionsDialog() = delete;

  // The names of `needsSettings` that have a row, in row order.
  static QStringList rowsFor(const QStringList& needsSettings);
  // The content of the dialog: the texts, the settings path and the rows.
  static QWidget* content(const QStringList& needsSettings, PaneOpener openPane);
  // Opens the dialog over `window` without waiting; null (with a warning) when there is no window
  // or it is not shown.
  static GlassOverlay* open(QWidget* window, const QStringList& needsSettings, PaneOpener openPane);
  // Completes when the dialog is closed.
  static QCoro::Task<void> show(QWidget* window, QStringList needsSettings, PaneOpener openPane);
};

}  // namespace tamrix
