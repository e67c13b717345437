/*
 * Shows a contact's public key as a QR code in a dialog, with actions to copy the same text, share
 * it or close. cardText turns the name, key and slot id into the payload, and open calls it once
 * and passes the string to the QR view and to both actions. open returns as soon as the overlay is
 * up, while showAuthorizedContactQrDialog also waits for it to close. The button callbacks own
 * copies of the strings and hold the overlay weakly, since they run after open has returned.
 */
#include "widgets/qr/authorized_contact_qr_dialog.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "services/contacts/contact_qr_data.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/qr_code_view.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace tamrix {

// Packs the contact into a ContactQRData and lets that type do the encoding. The slot id goes into
// the userId field, and the time comes from the caller and is not read here.
QString AuthorizedContactQrDialog::cardText(const QString& displayName, const ContactPublicKey& key,
                                            const QString& slotId, const QDateTime& now) {
  ContactQRData card;
  card.userId = slotId;
  card.publicKey = key.publicKey;
  card.deviceId = key.deviceId;
  card.displayName = displayName;
  card.timestamp = now;
  return card.toQRString();
}

GlassOverlay* AuthorizedContactQrDialog::open(QWidget* window, const QString& displayName, const ContactPublicKey& key,
                                              const QString& slotId, ShareText share) {
  const GlassStyle& s = glassStyleOf(window);
  // The payload carries the current time, so it is built a single time. Building it again for each
  // action could give a copied text that differs from the code on screen.
  const QString text = cardText(displayName, key, slotId, QDateTime::currentDateTime());
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* qr = new QrCodeView(220);
  qr->setText(text);
  column->addWidget(qr, 0, Qt::AlignHCenter);
  auto* name = new GlassText(displayName, 16, 700, [](const GlassStyle& st) { return st.scheme.onSurface; });
  name->setAlignment(Qt::AlignHCenter);
  name->setObjectName(QStringLiteral("authorized_qr_name"));
  column->addWidget(name);
  auto* line = new GlassText(QStringLiteral("Этот QR содержит slot-id и проверенный публичный ключ контакта."), 12, 400,
                             [](const GlassStyle& st) { return st.scheme.onSurfaceVariant; });
  line->setAlignment(Qt::AlignHCenter);
  column->addWidget(line);

  // Copying also closes the dialog, after the text is on the clipboard and the notice has been
  // requested. Sharing, below, leaves the dialog open.
  auto* copy = new GlassOutlineButton(QStringLiteral("Копировать payload"), [guard, text] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    AppNotificationService::info(QStringLiteral("QR payload скопирован"));
    if (guard) guard->close();
  });
  copy->setObjectName(QStringLiteral("authorized_qr_copy"));
  const QString subject = QStringLiteral("QR контакта ") + displayName;
  auto* shareButton = new GlassOutlineButton(QStringLiteral("Поделиться"), [share, text, subject] {
    // A supplied share function replaces the mail route completely: the return keeps the code
    // below from opening a mail draft as well.
    if (share) {
      share(text, subject);
      return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), subject);
    query.addQueryItem(QStringLiteral("body"), text);
    // The fallback is a mail link with a subject and a body but no recipient, which is left for
    // the user to fill in.
    QUrl mail(QStringLiteral("mailto:"));
    mail.setQuery(query);
    QDesktopServices::openUrl(mail);
  });
  shareButton->setObjectName(QStringLiteral("authorized_qr_share"));
  auto* close = new GlassGradientButton(GlassIcon::close, QStringLiteral("Закрыть"), [guard] {
    if (guard) guard->close();
  });
  close->setObjectName(QStringLiteral("authorized_qr_close"));
  // Three actions do not fit the dialog's row at its width: copying and sharing go in a row of
  // their own above it, in the same order.
  auto* pair = new QHBoxLayout;
  pair->setSpacing(10);
  // The expanding width lets the two buttons share the row's full width, while their height stays
  // fixed.
  for (QWidget* button : {static_cast<QWidget*>(copy), static_cast<QWidget*>(shareButton)}) {
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pair->addWidget(button);
  }
  column->addLayout(pair);

  auto* dialog =
      new GlassDialog(GlassIcon::lock, s.accent, QStringLiteral("QR авторизованного контакта"), content, {close});
  dialog->setObjectName(QStringLiteral("authorized_contact_qr_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(s));
  overlay->open();
  return overlay;
}

// Waits until the dialog is closed and returns no value, so the caller cannot tell which button
// ended it. The parameters are taken by value because a coroutine's frame keeps copies of those,
// whereas references could dangle once it is suspended.
QCoro::Task<void> showAuthorizedContactQrDialog(QWidget* window, QString displayName, ContactPublicKey key,
                                                QString slotId, AuthorizedContactQrDialog::ShareText share) {
  QPointer<GlassOverlay> overlay = AuthorizedContactQrDialog::open(window, displayName, key, slotId, std::move(share));
  // The awaited object is a local of the coroutine, so it stays alive in the frame for the whole
  // wait.
  auto waiting = GlassOverlay::result(overlay);
  co_await waiting;
}

}  // namespace tamrix
