// The frame cryptor per Opus packet (80 B) and per VP8 key frame (60 KB), seal then open, against
// raw EVP AES-256-GCM on the same bytes with the key set up once (the floor). Keys are derived
// when set, never per frame, so both sides time only the per-frame work.
//   build/bench/frame_cryptor_bench
#include "calls/webrtc/frame_cryptor.h"
#include "calls/webrtc/key_provider.h"
#include "services/crypto/crypto_primitives.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

using namespace tamrix;

namespace {

QByteArray frameOf(int size, char first) {
  QByteArray frame = crypto::randomBytes(size);
  frame[0] = first;
  return frame;
}

void cryptorRoundTrip(benchmark::State& state, frame_crypto::Codec codec, int size, char first) {
  auto keys = std::make_shared<KeyProvider>(KeyProvider::Options{});
  keys->setKey("1", 0, crypto::randomBytes(32));
  FrameCryptor sealer(keys, "1", FrameCryptor::Direction::encrypt, codec);
  FrameCryptor opener(keys, "1", FrameCryptor::Direction::decrypt, codec);
  sealer.setEnabled(true);
  opener.setEnabled(true);
  const QByteArray plain = frameOf(size, first);
  QByteArray frame;
  for (auto _ : state) {
    frame = plain;
    sealer.process(frame);
    if (opener.process(frame) != FrameCryptor::Outcome::transformed) state.SkipWithError("did not open");
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// What any AES-GCM frame encryption must do: seal and open the same bytes, contexts kept.
void rawEvpRoundTrip(benchmark::State& state, int size) {
  const QByteArray key = crypto::randomBytes(32);
  unsigned char iv[12] = {1};
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(seal, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                     nullptr);
  EVP_DecryptInit_ex(open, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                     nullptr);
  const QByteArray plain = frameOf(size, 0x10);
  std::vector<unsigned char> sealed(static_cast<size_t>(size) + 16);
  std::vector<unsigned char> opened(static_cast<size_t>(size));
  int len = 0;
  for (auto _ : state) {
    ++iv[11];
    EVP_EncryptInit_ex(seal, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(seal, sealed.data(), &len, reinterpret_cast<const unsigned char*>(plain.constData()), size);
    EVP_EncryptFinal_ex(seal, sealed.data() + size, &len);
    EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + size);
    EVP_DecryptInit_ex(open, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(open, opened.data(), &len, sealed.data(), size);
    EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + size);
    if (EVP_DecryptFinal_ex(open, opened.data() + size, &len) != 1) state.SkipWithError("did not open");
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_CryptorOpusPacket(benchmark::State& state) { cryptorRoundTrip(state, frame_crypto::Codec::opus, 80, 0x78); }
void BM_FloorOpusPacket(benchmark::State& state) { rawEvpRoundTrip(state, 80); }
void BM_CryptorVp8KeyFrame(benchmark::State& state) {
  cryptorRoundTrip(state, frame_crypto::Codec::vp8, 60 * 1024, 0x10);
}
void BM_FloorVp8KeyFrame(benchmark::State& state) { rawEvpRoundTrip(state, 60 * 1024); }

}  // namespace

BENCHMARK(BM_CryptorOpusPacket);
BENCHMARK(BM_FloorOpusPacket);
BENCHMARK(BM_CryptorVp8KeyFrame);
BENCHMARK(BM_FloorVp8KeyFrame);
