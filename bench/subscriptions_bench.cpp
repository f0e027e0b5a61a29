// Switching to a provider whose subscriptions are all cached: Get without
// force for 20 subscriptions of 200 servers each (about 2 KiB per server
// configuration, 8 MiB of bodies). No network is involved: the service has
// no provider client at all, so any request would fail the run.
// Goal: under 50 ms, so switching providers feels immediate. Bodies parsed
// once are remembered, so only the first switch in a run parses them.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "api/subscriptions_service.h"
#include "cache/cache_service.h"

namespace {

std::string makeConfig(int sub, int i) {
  return fmt::format(
      R"({{"remarks":"Server {0}-{1} | Premium","meta":{{"serverDescription":"Node {1}, 10 Gbit/s"}},)"
      R"("log":{{"loglevel":"warning"}},"dns":{{"servers":["https+local://1.1.1.1/dns-query","8.8.8.8"]}},)"
      R"("inbounds":[{{"tag":"socks","listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{{"udp":true}},)"
      R"("sniffing":{{"enabled":true,"destOverride":["http","tls","quic"]}}}},)"
      R"({{"tag":"http","listen":"127.0.0.1","port":10809,"protocol":"http","settings":{{}}}}],)"
      R"("outbounds":[{{"tag":"proxy","protocol":"vless","settings":{{"vnext":[{{"address":"nl-{0}-{1}.example.net",)"
      R"("port":443,"users":[{{"id":"6f1c2a4e-9d8b-4c3a-b2e1-{1:012d}","encryption":"none","flow":"xtls-rprx-vision"}}]}}]}},)"
      R"("streamSettings":{{"network":"tcp","security":"reality","realitySettings":{{"serverName":"www.example.com",)"
      R"("fingerprint":"chrome","publicKey":"Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw","shortId":"6ba85179e30d4fc2"}}}}}},)"
      R"({{"tag":"direct","protocol":"freedom"}},{{"tag":"block","protocol":"blackhole"}}],)"
      R"("routing":{{"domainStrategy":"IPIfNonMatch","rules":[{{"type":"field","domain":["geosite:category-ads-all"],"outboundTag":"block"}},)"
      R"({{"type":"field","ip":["geoip:private","10.0.0.0/8","192.168.0.0/16","fc00::/7"],"outboundTag":"direct"}},)"
      R"({{"type":"field","domain":["domain:example.org","domain:example.com","domain:example.net"],"outboundTag":"proxy"}},)"
      R"({{"type":"field","port":"0-65535","network":"tcp,udp","outboundTag":"proxy"}}]}},)"
      R"("policy":{{"levels":{{"0":{{"handshake":4,"connIdle":300,"bufferSize":512}}}}}}}})",
      sub, i);
}

struct fixture {
  std::shared_ptr<orvo::cache::CacheService> cache;
  std::shared_ptr<orvo::api::SubscriptionsService> subs;
  size_t bodyBytes = 0;
};

fixture& setup() {
  static fixture f = [] {
    fixture x;
    // Memory only: no file, no network.
    x.cache = std::make_shared<orvo::cache::CacheService>("", orvo::applog::AppLogger{});
    x.cache->LoadFor("user@example.com");
    x.cache->SetProvidersByUser(R"({"providers":[{"provider_id":"p1","autoupdate":6}]})");
    std::vector<orvo::contracts::SubscriptionList> list;
    for (int s = 0; s < 20; ++s) list.push_back({fmt::format("https://sub.example.net/{}", s), "H", "t"});
    x.cache->SetSubscriptionList("p1", list, 6);
    for (int s = 0; s < 20; ++s) {
      std::string body = "[";
      for (int i = 0; i < 200; ++i) {
        if (i > 0) body += ",";
        body += makeConfig(s, i);
      }
      body += "]";
      x.bodyBytes += body.size();
      x.cache->SetSubscriptionProfile("p1", list[s].URL, body, {"Title", "", 1, 2, 3, 0});
    }
    x.subs = std::make_shared<orvo::api::SubscriptionsService>(nullptr, nullptr, nullptr, x.cache);
    return x;
  }();
  return f;
}

void BM_SubscriptionsGetFromCache(benchmark::State& state) {
  fixture& f = setup();
  orvo::applog::AppLogger log;  // a real log buffer would add its own cost
  size_t servers = 0;
  for (auto _ : state) {
    auto r = f.subs->Get("p1", false, log);
    if (!r.Result.Success) {
      state.SkipWithError("Get failed");
      return;
    }
    servers = r.Profiles.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["servers"] = static_cast<double>(servers);
  state.counters["bodies_MiB"] = static_cast<double>(f.bodyBytes) / (1 << 20);
}

// The first switch to the provider in a run: every body is parsed once.
void BM_SubscriptionsFirstGetFromCache(benchmark::State& state) {
  fixture& f = setup();
  orvo::applog::AppLogger log;
  for (auto _ : state) {
    orvo::api::SubscriptionsService fresh(nullptr, nullptr, nullptr, f.cache);
    auto r = fresh.Get("p1", false, log);
    if (!r.Result.Success) {
      state.SkipWithError("Get failed");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_SubscriptionsGetFromCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SubscriptionsFirstGetFromCache)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
