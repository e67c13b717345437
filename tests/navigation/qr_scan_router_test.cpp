/*
 * Runs scanned texts through QrScanRouter::tryHandleSpecialQr with a stub payload reader, a stub
 * sign-in handler and a recorded push callback. A true result means the router dealt with the
 * scan; false leaves it to the caller. Each row checks that result together with the pushes made
 * and the texts handed to the sign-in handler.
 */
#include "navigation/qr_scan_router.h"

#include "core/errors/app_exception.h"
#include "services/account/device_link_qr_reader.h"
#include "services/account/qr_login_handler.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::testing::runTask;

namespace {

// Accepts the device-link payload "ok" only.
class Reader : public DeviceLinkQrReader {
public:
  // Signals a bad payload by throwing, as the "data=broken" row needs: the router has to turn the
  // exception into false and push nothing.
  void fromQrString(const QString& text) const override {
    if (!text.endsWith(QLatin1String("=ok"))) throw AppException(QStringLiteral("FormatException: bad payload"));
  }
};

// Recognises qr-login links; the person declines every one (still handled).
class Login : public QrLoginHandler {
public:
  bool recognises(const QString& text) const override {
    return text.trimmed().startsWith(QLatin1String("tamrix://qr-login?"));
  }
  QCoro::Task<bool> tryHandleQrLogin(QString text) override {
    handed << text;
    co_return true;
  }
  // Texts received, in order, so a row can tell a scan that was handed over from one that was
  // merely recognised.
  QStringList handed;
};

}  // namespace

TEST(QrScanRouter, DeviceCodesAreRoutedAndEverythingElseIsLeftToTheCaller) {
  struct Case {
    const char* what;
    const char* text;
    bool shown;
    bool pushFails;
    bool result;
    std::vector<std::pair<QString, Json>> pushes;
    QStringList handed;
  };
  // The link without its surrounding blanks; the first row expects the pushed "qr" value in this
  // trimmed form.
  const QString link = QStringLiteral("tamrix://device-link?data=ok");
  // A declined sign-in still gives true, because the handler took the scan. Once the screen is
  // closed the same code gives false and never reaches the handler.
  const std::vector<Case> cases = {
      {"a device-link code with blanks", "  tamrix://device-link?data=ok  ", true, false, true,
       {{QStringLiteral("/device-link/scan"), Json{{"qr", toStd(link)}}}}, {}},
      {"an undecodable device-link code", "tamrix://device-link?data=broken", true, false, false, {}, {}},
      {"a failed navigation", "tamrix://device-link?data=ok", true, true, false, {}, {}},
      {"a sign-in code, even declined", "tamrix://qr-login?session=S&secret=X", true, false, true, {},
       {QStringLiteral("tamrix://qr-login?session=S&secret=X")}},
      {"a sign-in code after the screen closed", "tamrix://qr-login?session=S&secret=X", false, false, false, {}, {}},
      {"a contact code", "tamrix://contact?data=eyJ9", true, false, false, {}, {}},
      {"nothing", "   ", true, false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so recorded texts and pushes cannot carry over. The context points
    // at these locals, which outlive the runTask call below.
    Reader reader;
    Login login;
    std::vector<std::pair<QString, Json>> pushes;
    QrScanContext context;
    context.isShown = [&] { return c.shown; };
    context.push = [&](const QString& location, const Json& extra) {
      // Throws before recording, so a failed navigation leaves pushes empty and must surface as
      // false, not as an exception.
      if (c.pushFails) throw AppException(QStringLiteral("no route"));
      pushes.emplace_back(location, extra);
    };
    context.deviceLink = &reader;
    context.qrLogin = &login;
    EXPECT_EQ(runTask(QrScanRouter::tryHandleSpecialQr(context, QString::fromUtf8(c.text))), c.result);
    EXPECT_EQ(pushes, c.pushes);
    EXPECT_EQ(login.handed, c.handed);
  }
  // This check looks at the link's form alone: "data=x" passes although the stub reader would
  // refuse that payload, while a link without "data=" fails.
  EXPECT_TRUE(QrScanRouter::looksLikeDeviceLink(QStringLiteral(" tamrix://device-link?data=x")));
  EXPECT_FALSE(QrScanRouter::looksLikeDeviceLink(QStringLiteral("tamrix://device-link?x")));
}
