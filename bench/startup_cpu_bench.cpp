// CPU time of a fresh start: the program is started offscreen on an empty home folder with no
// network, goes from the splash to `/login`, and the user+system time of its first 10 s is read
// from /proc. Printed against the figure of Nheko, a Qt messenger started the same way (70 ms, the
// median measured on this machine with /work/shared/tools/measure-client-start.sh; set
// TAMRIX_PEER_CPU_MS to compare with a fresh measurement). The bar is twice the peer's figure.
// Run by hand:
//   build/bench/startup_cpu_bench
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr double kPeerCpuMs = 70;
constexpr int kWindowMs = 10'000;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "startup_cpu_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QCoreApplication> instance = std::make_unique<QCoreApplication>(argc, argv);
  return *instance;
}

// utime + stime of a running process, in milliseconds; negative when it cannot be read.
double cpuMsOf(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  // The fields after the command name, which is in parentheses and may hold spaces.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const double ticks = fields[11].toDouble() + fields[12].toDouble();  // utime, stime
  return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double peerCpuMs() {
  bool ok = false;
  const double fromEnv = qEnvironmentVariable("TAMRIX_PEER_CPU_MS").toDouble(&ok);
  return ok && fromEnv > 0 ? fromEnv : kPeerCpuMs;
}

void BM_FreshStartToLoginCpu(benchmark::State& state) {
  app();
  for (auto _ : state) {
    QTemporaryDir home;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QPA_OFFSCREEN_SCREEN"), QStringLiteral("1440x900"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    // No network: a namespace with loopback only when the system allows one, else as it is.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    QProcess probe;
    if (!unshare.isEmpty()) {
      probe.start(unshare, {QStringLiteral("-rn"), QStringLiteral("true")});
      probe.waitForFinished(5000);
    }
    const bool isolated = !unshare.isEmpty() && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    if (isolated) {
      program.start(unshare, {QStringLiteral("-rn"), QStringLiteral("--"), QStringLiteral(TAMRIX_PROGRAM)});
    } else {
      program.start(QStringLiteral(TAMRIX_PROGRAM), {});
    }
    if (!program.waitForStarted(10'000)) {
      state.SkipWithError("the program did not start");
      return;
    }
    QByteArray output;
    bool atLogin = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWindowMs && program.state() == QProcess::Running) {
      program.waitForReadyRead(int(std::max<qint64>(1, kWindowMs - clock.elapsed())));
      output += program.readAll();
      atLogin = atLogin || output.contains("ROUTE: /login");
    }
    // `unshare` execs the program, so the pid is the program's own.
    const double cpuMs = cpuMsOf(program.processId());
    program.terminate();
    if (!program.waitForFinished(5000)) program.kill();
    program.waitForFinished(5000);
    if (cpuMs < 0 || !atLogin) {
      state.SkipWithError(cpuMs < 0 ? "the program ended before its 10 s" : "the program did not reach /login");
      return;
    }
    state.SetIterationTime(cpuMs / 1000.0);
    state.counters["cpu_ms"] = cpuMs;
    state.counters["peer_ms"] = peerCpuMs();
    state.counters["vs_peer"] = cpuMs / peerCpuMs();
    state.counters["vs_bar"] = cpuMs / (2 * peerCpuMs());
    state.counters["no_network"] = isolated ? 1 : 0;
  }
}

// The Time column is the CPU time of the program's first 10 s, not the wall time of the run.
BENCHMARK(BM_FreshStartToLoginCpu)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
