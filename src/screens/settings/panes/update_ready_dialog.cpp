#include "screens/settings/panes/update_ready_dialog.h"

#include "features/main_screen/controllers/update_files_pane_model.h"
#include "design/glass_style.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {

namespace {

QLabel* field(const QString& name, const QString& value, QWidget* parent) {
  QLabel* label = SettingsPageFrame::text(name + QStringLiteral(": ") + value, 13, parent);
  label->setWordWrap(true);
  // A path or digest is read and copied as it is.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

QString UpdateReadyDialog::title(const UpdateReadyNotice& notice) {
  return QStringLiteral("Обновление ") + notice.version + QStringLiteral(" скачано и проверено");
}

QString UpdateReadyDialog::manualInstallText(const UpdateReadyNotice& notice) {
  const QString prefix = notice.prefix.isEmpty() ? QStringLiteral("/usr/local") : notice.prefix;
  return QStringLiteral("Tamrix установлен в папку, куда программа сама не пишет (") + prefix +
         QStringLiteral(
             "), поэтому обновление не ставится автоматически. Установите его так же, как программу: "
             "закройте Tamrix и распакуйте архив в эту папку командой\nsudo tar -xzf \"") +
         notice.file + QStringLiteral("\" -C \"") + prefix + QStringLiteral("\" --strip-components=1");
}

QString UpdateReadyDialog::wrappable(const QString& text) {
  // A zero-width space is a break opportunity and shows nothing; the clipboard holds the plain path.
  static const QChar kBreak(0x200B);
  QString out;
  int run = 0;
  for (const QChar c : text) {
    out += c;
    run = c.isLetterOrNumber() ? run + 1 : 0;
    if (c == QLatin1Char('/') || c == QLatin1Char('_') || run == 32) {
      out += kBreak;
      run = 0;
    }
  }
  return out;
}

GlassDialog* UpdateReadyDialog::build(QWidget* window, const UpdateReadyNotice& notice, std::function<void()> onClose) {
  // Made inside the window so that its texts take the window's style; the dialog takes it over.
  auto* content = new QWidget(window);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(field(QStringLiteral("Файл"), wrappable(notice.file), content));
  column->addWidget(field(QStringLiteral("Размер"), UpdateFilesPaneModel::formatSize(notice.sizeBytes), content));
  column->addWidget(field(QStringLiteral("SHA-256"), wrappable(notice.sha256), content));
  QLabel* manual = SettingsPageFrame::text(manualInstallText(notice), 14, content, true);
  manual->setWordWrap(true);
  column->addSpacing(4);
  column->addWidget(manual);
  auto* close = new GlassGradientButton(GlassIcon::check, QStringLiteral("Закрыть"), std::move(onClose));
  auto* dialog = new GlassDialog(GlassIcon::cloudDone, std::nullopt, title(notice), content, {close});
  dialog->setObjectName(QStringLiteral("update_ready_dialog"));
  return dialog;
}

GlassOverlay* UpdateReadyDialog::open(QWidget* window, const UpdateReadyNotice& notice) {
  auto holder = std::make_shared<QPointer<GlassOverlay>>();
  GlassDialog* dialog = build(window, notice, [holder] {
    if (*holder) (*holder)->close();
  });
  GlassOverlay* overlay = GlassDialog::open(window, dialog);
  *holder = overlay;
  return overlay;
}

}  // namespace tamrix
