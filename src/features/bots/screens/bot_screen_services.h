#pragma once

#include "features/bots/controllers/bot_integration_qr.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class BotsApi;
class Clock;

// What the bot pages take from the window: the bot calls, the clock, the deployment's addresses,
// the chat picker and the QR scanner, and the ways to the per-bot pages. Built once by the pages'
// factory and shared by every bot page of the window.
struct BotScreenServices {
  std::shared_ptr<BotsApi> api;
  Clock* clock = nullptr;
  // The integration web site (documentation pages, redeem endpoint) and the bot link base.
  QString integrationSite;
  QString publicLinkBase;
  // The chat picker over the local contacts' names and pictures; the chosen chat's id. `warmUp`
  // fills the picker's cache first.
  std::function<QCoro::Task<std::optional<int64_t>>(QPointer<QWidget> window, bool warmUp)> pickChat;
  // The QR scanner: the text of the first code it read, or none when it was closed.
  std::function<QCoro::Task<std::optional<QString>>(QPointer<QWidget> window)> scanQr;
  // The per-bot pages, pushed over the window.
  std::function<void(QString botId, QString username)> openSentMessages;
  std::function<void(std::optional<QString> botId, QString username)> openPairConnect;
  std::function<void(QString botId, QString username)> openWebhookSetup;
  std::function<void(QString botId, QString username)> openWebhookLog;
  // The integration QR page; completes once it is closed.
  std::function<QCoro::Task<void>(BotIntegrationQrValues values)> openIntegrationQr;
};

using BotServices = std::shared_ptr<BotScreenServices>;

}  // namespace tamrix
