#pragma once

#include "core/json.h"
#include "design/glass_icons.h"
#include "features/bots/controllers/my_bots_controller.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

class GlassOverlay;

// The modal dialogs and sheets of the bot pages, each over a window and answering when it closes.
// A token shown here lives in the dialog alone.
class BotDialogs {
public:
  BotDialogs() = delete;

  static QCoro::Task<std::optional<CreateBotForm>> askCreate(QPointer<QWidget> window);
  static QCoro::Task<void> showToken(QPointer<QWidget> window, QString token);
  static QCoro::Task<bool> confirmRegenerate(QPointer<QWidget> window);
  static QCoro::Task<bool> confirmDelete(QPointer<QWidget> window, QString displayName);
  // The subscribe result: the chat id to copy, the Bot API example, and on the my-bots page the
  // button that issues the integration QR (`onIntegrationQr`, run after the dialog closed).
  static QCoro::Task<void> showSubscribed(QPointer<QWidget> window, BotSubscription subscription,
                                          std::function<void()> onIntegrationQr);

  // The typed confirmation of pair-connect and webhook set-up: "Подключить" only while the field
  // reads "да" or "yes"; a tap outside does not close it.
  struct TypedConfirm {
    GlassIcon icon = GlassIcon::link;
    QColor iconColor;
    QString infoTitle;
    QString infoSubtitle;
    QColor infoColor;
    QString warning;
    QColor warningColor;
    std::vector<QColor> confirmGradient;
  };
  static QCoro::Task<bool> typedConfirm(QPointer<QWidget> window, TypedConfirm options);
  // True for the texts that enable "Подключить".
  static bool isTypedYes(const QString& text);

  struct Success {
    QString title;
    GlassIcon infoIcon = GlassIcon::robot;
    QString infoTitle;
    QString infoSubtitle;
    std::optional<QColor> infoColor;
    QStringList notes;  // blue boxes under it
  };
  static QCoro::Task<void> success(QPointer<QWidget> window, Success options);
  static QCoro::Task<void> error(QPointer<QWidget> window, QString message);

  // The bot sheet of pair-connect: one row per bot; the chosen id.
  static QCoro::Task<std::optional<QString>> pickBot(QPointer<QWidget> window, QList<Json> rows);
  // The full text of a sent message with its copy button.
  static QCoro::Task<void> fullText(QPointer<QWidget> window, QString label, QString time, QString text,
                                    QString copied);

  // The overlay last opened by these dialogs (tests press its buttons).
  static GlassOverlay* lastOverlay();
};

}  // namespace tamrix
