// The run-time binding of libopus that every `OpusCodecService` instance shares.
#include "services/policy/opus_codec_service.h"

#include <dlfcn.h>

#include <stdexcept>

namespace tamrix {

// The name is encoded once and captured by value, so the returned loader stays usable after
// `fileName` is gone.
OpusCodecService::Loader OpusCodecService::Loader::dynamic(const QString& fileName) {
  Loader loader;
  const QByteArray name = fileName.toLocal8Bit();
  loader.open = [name](QString* error) -> void* {
    void* handle = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
      // dlerror reports the latest failure and clears it, so it is read once, right after the
      // failed dlopen; it may answer null, hence the fixed text.
      const char* reason = dlerror();
      *error = reason ? QString::fromLocal8Bit(reason) : QStringLiteral("dlopen failed");
    }
    return handle;
  };
  loader.resolve = [](void* handle, const char* symbol) -> void* { return dlsym(handle, symbol); };
  loader.call = QStringLiteral("dlopen(\"%1\")").arg(fileName);
  return loader;
}

OpusCodecService::Library::Library(Loader loader) : _loader(std::move(loader)) {}

OpusCodecService::Library::~Library() {
  // Codec instances that outlive their library cannot exist: each holds the library it uses. The
  // handle itself stays open (dlopen counts it), as a closing library may still run destructors.
}

void OpusCodecService::Library::load() {
  // A repeated call is a no-op, so instances sharing this library can each call it; after a
  // failure `_handle` is still null and the whole load runs again.
  if (_handle) return;
  QString error;
  void* handle = _loader.open ? _loader.open(&error) : nullptr;
  if (!handle) {
    throw std::runtime_error(
        (QStringLiteral("cannot open libopus: ") + (error.isEmpty() ? QStringLiteral("no loader") : error))
            .toStdString());
  }
  // Resolves one entry point or throws with its name, so a library lacking just one symbol counts
  // as not loaded.
  auto bind = [&](const char* symbol) {
    void* entry = _loader.resolve ? _loader.resolve(handle, symbol) : nullptr;
    if (!entry) throw std::runtime_error(std::string("libopus has no symbol ") + symbol);
    return entry;
  };
  // The pointers are gathered in a local and copied to the members only once all eight are bound;
  // a throw midway leaves `_functions` and `_version` as they were.
  Functions f;
  f.encoderCreate = reinterpret_cast<decltype(f.encoderCreate)>(bind("opus_encoder_create"));
  f.encode = reinterpret_cast<decltype(f.encode)>(bind("opus_encode"));
  f.encoderCtl = reinterpret_cast<decltype(f.encoderCtl)>(bind("opus_encoder_ctl"));
  f.encoderDestroy = reinterpret_cast<decltype(f.encoderDestroy)>(bind("opus_encoder_destroy"));
  f.decoderCreate = reinterpret_cast<decltype(f.decoderCreate)>(bind("opus_decoder_create"));
  f.decode = reinterpret_cast<decltype(f.decode)>(bind("opus_decode"));
  f.decoderDestroy = reinterpret_cast<decltype(f.decoderDestroy)>(bind("opus_decoder_destroy"));
  f.getVersionString = reinterpret_cast<decltype(f.getVersionString)>(bind("opus_get_version_string"));
  const char* version = f.getVersionString();
  _functions = f;
  _version = QString::fromLatin1(version ? version : "");
  // Set last because `isLoaded` tests this pointer: a non-null handle implies bound functions and
  // a version text.
  _handle = handle;
}

}  // namespace tamrix
