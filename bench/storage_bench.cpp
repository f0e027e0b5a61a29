// Encrypted container round trips of a 64 KiB record: the whole WriteJSON +
// ReadJSON (dominated by the fsyncs of the atomic write), and the same work
// without the disk (encode, seal, open, decode), which should stay far
// below 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/linux/key_protection_linux.h"
#include "storage/blob.h"
#include "storage/master_key.h"
#include "storage/storage.h"

namespace {

using orvo::json;

json record64KiB() {
  json r = json::object();
  json servers = json::array();
  // 64 KiB once indented: 429 entries of about 153 bytes.
  for (int i = 0; i < 429; ++i) {
    servers.push_back({{"name", "server-" + std::to_string(i)},
                       {"host", "node" + std::to_string(i) + ".example.net"},
                       {"port", 443},
                       {"tag", std::string(40, static_cast<char>('a' + i % 26))}});
  }
  r["servers"] = std::move(servers);
  return r;
}

// A private data directory and file-kept key, set up once.
struct BenchDataDir {
  BenchDataDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    orvo::storage::SetKeyProtectionForTesting(
        orvo::platform::NewLinuxKeyProtection(orvo::platform::KeyringUse::kNever));
  }
  ~BenchDataDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

BenchDataDir& benchDir() {
  static BenchDataDir d;
  return d;
}

void BM_StorageWriteReadRoundTrip64KiB(benchmark::State& state) {
  benchDir();
  const json rec = record64KiB();
  const std::string path = orvo::storage::DataPath("bench.enc");
  json out;
  for (auto _ : state) {
    if (!orvo::storage::WriteJSON(path, rec)) state.SkipWithError("write failed");
    if (!orvo::storage::ReadJSON(path, out)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 *
                          static_cast<int64_t>(orvo::EncodeJSONIndent(rec).size()));
}
BENCHMARK(BM_StorageWriteReadRoundTrip64KiB)->Unit(benchmark::kMicrosecond);

void BM_StorageSealOpenWithoutDisk64KiB(benchmark::State& state) {
  const json rec = record64KiB();
  const std::string key(32, 'k');
  for (auto _ : state) {
    auto blob = orvo::storage::encryptBlob(key, orvo::EncodeJSONIndent(rec));
    auto plain = orvo::storage::decryptBlob(key, blob.value());
    json out = json::parse(plain.value());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StorageSealOpenWithoutDisk64KiB)->Unit(benchmark::kMicrosecond);

// The cipher alone on the same 64 KiB of text.
void BM_StorageSealOpenBytesOnly64KiB(benchmark::State& state) {
  const std::string text = orvo::EncodeJSONIndent(record64KiB());
  const std::string key(32, 'k');
  for (auto _ : state) {
    auto blob = orvo::storage::encryptBlob(key, text);
    auto plain = orvo::storage::decryptBlob(key, blob.value());
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_StorageSealOpenBytesOnly64KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
