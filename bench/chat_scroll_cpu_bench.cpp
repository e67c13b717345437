// Wheel-scrolling a group chat of 5,000 cached messages in the program's own main window, at 60
// wheel steps a second, and what it costs the main thread. The program runs in this process as
// `main` starts it, on a profile seeded through the loopback service's routes (tamrix-seed-profile;
// the service is a program of its own beside this one, so none of its work lands on this main
// thread), at its first window size (1200x800: the chat list and the conversation side by side).
// The chat is opened from its row and left to settle; then each round posts wheel steps to the
// window as the window system delivers them, towards the older messages and back in turns, and
// reads the main thread's CPU from its own counter over the round. Printed: each round, then the
// median against the aim of a quarter of a core. Offscreen unless QT_QPA_PLATFORM says otherwise
// (xcb on Xvfb paints the same and adds the copy to the X server). Run by hand:
//   build/bench/chat_scroll_cpu_bench [--messages 5000] [--members 6] [--rounds 7] [--seconds 4]
#include "app_shell/process_services.h"
#include "app_shell/widgets/tamrix_application.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "core/background_pool.h"
#include "e2e/program_instance.h"
#include "platform/instance_profile.h"
#include "platform/process/freed_heap.h"
#include "support/paint_counter.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr double kAimShareOfCore = 0.25;
constexpr int kStepsPerSecond = 60;
// A notch of a mouse wheel (120 eighths of a degree) moves the list by this much.
constexpr double kStepPixels = 45;
const QString kProfile = QStringLiteral("scroll");

void say(const QString& line) {
  std::fprintf(stderr, "chat_scroll_cpu_bench: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

int64_t threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the event loop as the program runs it (sleeping while nothing is due) for `duration`.
void runFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

// The loopback service as its own process on a free port; its base URL once it listens.
QString startService(QProcess& service, const QString& folder) {
  service.setProgram(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/tamrix-dev-service")));
  service.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quic-port"),
                        QStringLiteral("0"), QStringLiteral("--quic-ca-file"),
                        QDir(folder).filePath(QStringLiteral("ca.pem"))});
  service.setProcessChannelMode(QProcess::SeparateChannels);
  service.start();
  QString output;
  const QRegularExpression listening(QStringLiteral("listening on (http://\\S+)"));
  QRegularExpressionMatch found;
  if (!tamrix::testing::waitUntil(
          [&] {
            output += QString::fromUtf8(service.readAllStandardOutput());
            found = listening.match(output);
            return found.hasMatch() || service.state() == QProcess::NotRunning;
          },
          30s))
    return {};
  return found.hasMatch() ? found.captured(1) : QString();
}

bool seed(const QString& server, const QProcessEnvironment& environment, int messages, int members) {
  QProcess seeder;
  seeder.setProcessEnvironment(environment);
  seeder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  seeder.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tamrix-seed-profile")),
               {QStringLiteral("--server"), server, QStringLiteral("--profile"), kProfile, QStringLiteral("--chats"),
                QStringLiteral("1"), QStringLiteral("--messages"), QString::number(messages),
                QStringLiteral("--members"), QString::number(members)});
  if (!seeder.waitForFinished(20 * 60 * 1000)) {
    seeder.kill();
    seeder.waitForFinished();
    return false;
  }
  return seeder.exitStatus() == QProcess::NormalExit && seeder.exitCode() == 0;
}

// A click on the first row of the chats tab, as a person opens the chat.
bool openFirstChat(tamrix::testing::ProgramInstance& program) {
  tamrix::ChatListRowsView* rows = nullptr;
  if (!tamrix::testing::waitUntil(
          [&] {
            tamrix::ChatScreen* chats = program.chatScreen();
            rows = chats ? chats->rowsView() : nullptr;
            return rows && rows->rows() && !rows->rows()->empty();
          },
          30s))
    return false;
  QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(rows->firstRow()).center().toPoint());
  return tamrix::testing::waitUntil(
      [&] {
        tamrix::ChatConversationScreen* screen = program.conversationScreen();
        return screen && screen->list().mode() == tamrix::MessageListView::Mode::list &&
               screen->list().shownRows().size() >= 5;
      },
      30s);
}

struct Round {
  double cpuShare = 0;
  double framesPerSecond = 0;
  double movedPx = 0;
};

// One round of wheel steps over the list's middle, posted to the window as the window system
// posts its events; `older` scrolls towards the oldest message.
Round scrollRound(QWidget* window, tamrix::MessageListView& list, bool older, std::chrono::milliseconds length) {
  tamrix::testing::PaintCounter counter;
  list.viewport()->installEventFilter(&counter);
  QWindow* handle = window->windowHandle();
  const QPoint local = list.viewport()->mapTo(window, list.viewport()->rect().center());
  const QPoint global = window->mapToGlobal(local);
  const double startPixels = list.pixels();
  QTimer steps;
  steps.setTimerType(Qt::PreciseTimer);
  steps.setInterval(1000 / kStepsPerSecond);
  QObject::connect(&steps, &QTimer::timeout, [&] {
    QCoreApplication::postEvent(handle, new QWheelEvent(local, global, QPoint(), QPoint(0, older ? 120 : -120),
                                                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
  });
  QElapsedTimer wall;
  const int64_t cpuBefore = threadCpuNs();
  wall.start();
  steps.start();
  runFor(length);
  steps.stop();
  const double cpuNs = double(threadCpuNs() - cpuBefore);
  const double wallNs = double(wall.nsecsElapsed());
  list.viewport()->removeEventFilter(&counter);
  return {cpuNs / wallNs, counter.paints * 1e9 / wallNs, std::abs(list.pixels() - startPixels)};
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  // The program's folders, its secrets (no session bus: the unencrypted file store) and its
  // caches all stay in the temporary home.
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath(QStringLiteral("cache")).toUtf8());
  qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Set up as `main` sets the program up: the figures are the program's.
  tamrix::platform::FreedHeap::mapLargeBlocksApart();
  tamrix::TamrixApplication app(argc, argv);
  tamrix::limitToolkitThreadPool();
  QCoreApplication::setOrganizationName(QStringLiteral("Tamrix"));
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption messagesOption("messages", "Messages in the chat.", "n", "5000");
  QCommandLineOption membersOption("members", "Other members of the group.", "k", "6");
  QCommandLineOption roundsOption("rounds", "Rounds measured.", "n", "7");
  QCommandLineOption secondsOption("seconds", "Length of a round.", "s", "4");
  parser.addOptions({messagesOption, membersOption, roundsOption, secondsOption});
  parser.process(app);

  QProcess service;
  const QString server = startService(service, home.path());
  if (server.isEmpty()) {
    say(QStringLiteral("the loopback service did not start"));
    return 1;
  }
  say(QStringLiteral("seeding %1 messages through %2").arg(parser.value(messagesOption), server));
  if (!seed(server, QProcessEnvironment::systemEnvironment(), parser.value(messagesOption).toInt(),
            parser.value(membersOption).toInt())) {
    say(QStringLiteral("the profile was not seeded"));
    return 1;
  }

  tamrix::AppConfig::setServerUrlOverride(server);
  tamrix::ApiConfig::applyBaseUrl(server);
  qputenv(tamrix::platform::InstanceProfile::kEnvironment, kProfile.toUtf8());
  QCoreApplication::setApplicationName(tamrix::platform::InstanceProfile::applicationName(QStringLiteral("Tamrix"), kProfile));
  std::vector<double> shares;
  {
    tamrix::ProcessServices::Options options;
    options.profile = kProfile;
    tamrix::testing::ProgramInstance program(std::move(options));
    if (!program.landsOn("/")) {
      say(QStringLiteral("the program did not start signed in"));
      return 1;
    }
    QWidget* window = program.app().window();
    window->resize(1200, 800);
    if (!openFirstChat(program)) {
      say(QStringLiteral("the chat did not open with its messages"));
      return 1;
    }
    tamrix::MessageListView& list = program.conversationScreen()->list();
    const auto length = std::chrono::milliseconds(parser.value(secondsOption).toInt() * 1000);
    // Older pages come from the cache as the list nears its oldest loaded row; the rounds run
    // back and forth over a stretch already loaded, so that each of their steps moves the list.
    const double stretch = 1.5 * kStepPixels * kStepsPerSecond * double(length.count()) / 1000.0;
    QElapsedTimer warming;
    warming.start();
    while (list.maxExtent() < stretch && warming.elapsed() < 120'000) scrollRound(window, list, true, 1s);
    if (list.maxExtent() < stretch) {
      say(QStringLiteral("the list did not load %1 px of history").arg(stretch));
      return 1;
    }
    // The refresh behind the cached page and the first frames' work end before anything is read.
    runFor(2s);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    say(QStringLiteral("scrolling, process %1").arg(QCoreApplication::applicationPid()));
    for (int i = 0; i < rounds; ++i) {
      // From the far end of the stretch first, then back and forth over it.
      const bool older = i % 2 == 1;
      const Round round = scrollRound(window, list, older, length);
      shares.push_back(round.cpuShare);
      std::printf("round %d (%s): main thread %.1f %% of a core, %.0f list frames a second, %.0f px moved\n", i + 1,
                  older ? "older" : "newer", round.cpuShare * 100, round.framesPerSecond, round.movedPx);
      std::fflush(stdout);
      runFor(500ms);
    }
  }
  service.terminate();
  service.waitForFinished(5000);
  const double share = median(shares);
  std::printf("wheel-scroll-%d-message-chat main-thread-cpu/aim = %.2fx (%.1f %% of a core vs %.0f %%, median of %zu "
              "rounds at %d steps a second)\n",
              parser.value(messagesOption).toInt(), share / kAimShareOfCore, share * 100, kAimShareOfCore * 100,
              shares.size(), kStepsPerSecond);
  return 0;
}
