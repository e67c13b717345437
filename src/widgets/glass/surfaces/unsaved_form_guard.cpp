#include "widgets/glass/surfaces/unsaved_form_guard.h"

#include "widgets/glass/surfaces/confirm_dialog.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {

UnsavedFormGuard::UnsavedFormGuard(QWidget* child, Texts texts, QWidget* parent)
    : QWidget(parent), _texts(std::move(texts)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

QCoro::Task<bool> UnsavedFormGuard::requestLeave() {
  if (!_unsaved) {
    Q_EMIT leaveAllowed();
    co_return true;
  }
  if (_asking) co_return false;  // one confirmation at a time
  _asking = true;
  QPointer<UnsavedFormGuard> guard(this);
  // Built before the wait: a temporary inside a co_await expression is not safe with this
  // compiler.
  const ConfirmDialog::Options options{_texts.title, _texts.message, _texts.cancelLabel, _texts.confirmLabel,
                                       GlassIcon::warning};
  QWidget* host = window();
  const auto answer = co_await ConfirmDialog::show(host, options);
  if (!guard) co_return false;
  guard->_asking = false;
  if (answer != std::optional<bool>(true)) co_return false;
  Q_EMIT guard->leaveAllowed();
  co_return true;
}

}  // namespace tamrix
