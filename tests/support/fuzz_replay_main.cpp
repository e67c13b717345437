// Replays the seed corpus of one fuzz target in the ordinary build, so that every input a fuzz run
// once failed on (kept in the corpus as a regression) is checked by CTest with every build, without
// clang or libFuzzer: fuzz_replay <target> <corpus folder>. The targets are compiled in with their
// entry points renamed to fuzz_<target>_one and fuzz_<target>_init (tamrix_fuzz_targets.h).

#include "tamrix_fuzz_targets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_replay <target> <corpus folder>\n");
    return 2;
  }
  const tamrix::fuzz::Target* target = nullptr;
  for (const tamrix::fuzz::Target& candidate : tamrix::fuzz::kTargets)
    if (std::strcmp(candidate.name, argv[1]) == 0) target = &candidate;
  if (!target) {
    std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
    return 2;
  }
  int initArgc = 1;
  char** initArgv = argv;
  target->init(&initArgc, &initArgv);
  const QDir corpus(QString::fromLocal8Bit(argv[2]));
  const QStringList inputs = corpus.entryList(QDir::Files, QDir::Name);
  if (inputs.isEmpty()) {
    std::fprintf(stderr, "fuzz_replay: no inputs in %s\n", argv[2]);
    return 1;
  }
  for (const QString& name : inputs) {
    QFile file(corpus.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", qPrintable(file.fileName()));
      return 1;
    }
    const QByteArray bytes = file.readAll();
    // A failing property aborts with its report; the input's name comes first.
    std::fprintf(stderr, "%s\n", qPrintable(name));
    target->one(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  }
  std::printf("%s: %lld inputs\n", argv[1], static_cast<long long>(inputs.size()));
  return 0;
}
