/*
 * Measures the logging path in steps: sanitizing free-form messages, appending raw engine lines to
 * one shared AppLogger from one and from four threads, and reading back a tail or every entry. The
 * read benchmarks use a logger that was prefilled with three categories of 1000 lines each.
 * Fixtures are built before the timed loops, so only the call under test is measured.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "applog/app_logger.h"
#include "helpers/sanitize.h"

namespace {

using orvo::applog::AppLogger;

const std::vector<std::string>& sampleMessages() {
  static const std::vector<std::string> msgs = {
      "subscription refresh finished for provider 42 in 812 ms; 3 bodies updated, 0 failed, next run "
      "scheduled",
      "GET https://api.example.com/api/client/v1/providers/get-by-user?lang=en failed: context deadline "
      "exceeded",
      "dial tcp 203.0.113.17:443: connect: connection refused while probing server 7 of provider alpha-net",
      "code sent to someone.special+vpn@mail.example.org; waiting for confirmation before the session is "
      "stored",
      "failed to start xray.exe: geoip.dat missing in C:/Users/someone/AppData/Roaming/orvo/bin, downloading "
      "again",
      "engine exited with code 23 after 140 ms; last lines kept in the log, proxy restored to the previous "
      "values",
      "route to 1.1.1.1 via interface index 12 (not the tunnel); [2001:db8::1]:8443 unreachable at 12:34:56",
  };
  return msgs;
}

void BM_SanitizeAppMessage(benchmark::State& state) {
  const auto& msgs = sampleMessages();
  size_t i = 0;
  for (auto _ : state) {
    // The index cycles through the seven messages (i modulo 7), so each sample is sanitized in
    // turn instead of one input being repeated.
    benchmark::DoNotOptimize(orvo::helpers::SanitizeAppMessage(msgs[i++ % msgs.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SanitizeAppMessage);

AppLogger& sharedLogger() {
  // One static logger serves every thread of the four-thread run, so that run also measures any
  // contention inside AppendRaw.
  static AppLogger log = AppLogger::New();
  return log;
}

void BM_AppendRaw(benchmark::State& state) {
  AppLogger& log = sharedLogger();
  const std::string line =
      "2026/12/16 10:00:00 [Info] [1234567] proxy/vless/outbound: tunneling request to tcp:example.com:443";
  for (auto _ : state) log.AppendRaw("xray", "info", line);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendRaw)->Threads(1)->Threads(4)->UseRealTime();

AppLogger threeFullCategories() {
  AppLogger log = AppLogger::New();
  for (const char* cat : {"app", "xray", "singbox"}) {
    for (int i = 0; i < 1000; ++i) {
      log.AppendRaw(cat, "info", "a realistic engine line of moderate length " + std::to_string(i));
    }
  }
  return log;
}

void BM_Tail(benchmark::State& state) {
  AppLogger log = threeFullCategories();
  // Asks for as many xray lines as threeFullCategories appended to that category, while the other
  // two categories stay in the logger.
  for (auto _ : state) benchmark::DoNotOptimize(log.Tail("xray", 1000));
}
BENCHMARK(BM_Tail);

void BM_Entries(benchmark::State& state) {
  AppLogger log = threeFullCategories();
  for (auto _ : state) benchmark::DoNotOptimize(log.Entries());
}
BENCHMARK(BM_Entries);

}  // namespace
