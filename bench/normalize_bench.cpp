// Preparing a provider configuration for start: a ~20 KiB configuration
// with 200 routing rules, custom_direct mode with 500 user rules and a few
// block rules. Goal: well under 2 ms per call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "vpn/config_normalize.h"

namespace {

using orvo::json;

// Builds the provider configuration as JSON and returns it as text, so each timed call includes
// parsing it. Of the 200 routing rules, every third one (i % 3 == 0, such as 0, 3 and 6) targets
// direct and the others target proxy. Even i get one domain, and odd i get three IP ranges: IPv4,
// IPv6 and 198.18.i.0/24.
std::string providerConfig() {
  json rules = json::array();
  for (int i = 0; i < 200; ++i) {
    json rule{{"type", "field"}, {"outboundTag", i % 3 == 0 ? "direct" : "proxy"}};
    if (i % 2 == 0) {
      rule["domain"] = {"domain:provider-site-" + std::to_string(i) + ".example-content-network.com"};
    } else {
      rule["ip"] = {"10." + std::to_string(i) + ".0.0/16", "fd00:" + std::to_string(i) + "::/32",
                    "198.18." + std::to_string(i) + ".0/24"};
    }
    rules.push_back(std::move(rule));
  }
  json cfg{
      {"log", {{"loglevel", "debug"}, {"access", "/var/log/provider/access.log"}}},
      {"inbounds", json::array({json{{"tag", "socks-in"},
                                     {"protocol", "socks"},
                                     {"port", 1080},
                                     {"listen", "0.0.0.0"},
                                     {"sniffing", {{"enabled", true}, {"destOverride", {"http", "tls"}}}}}})},
      {"outbounds",
       json::array(
           {json{{"protocol", "vless"},
                 {"tag", "proxy"},
                 {"settings",
                  {{"vnext", json::array({json{{"address", "vless.example.net"},
                                               {"port", 443},
                                               {"users", json::array({json{{"id",
                                                                            "b831381d-6324-4d53-ad4f-"
                                                                            "8cda48b30811"},
                                                                           {"encryption", "none"}}})}}})}}},
                 {"streamSettings",
                  {{"network", "tcp"},
                   {"security", "tls"},
                   {"tlsSettings", {{"serverName", "vless.example.net"}}}}}},
            json{{"protocol", "freedom"}, {"tag", "direct"}},
            json{{"protocol", "blackhole"}, {"tag", "block"}}})},
      {"dns", {{"servers", {"1.1.1.1", "8.8.8.8"}}}},
      {"routing", {{"domainStrategy", "IPIfNonMatch"}, {"rules", std::move(rules)}}},
  };
  // Dumped to text because normalizeXrayConfig is called with the raw configuration string.
  return cfg.dump();
}

void BM_NormalizeCustomDirect(benchmark::State& state) {
  const std::string raw = providerConfig();
  orvo::vpn::RoutingOptions opts{.Mode = "custom_direct", .PreferredIP = "ipv4"};
  for (int i = 0; i < 500; ++i) {
    opts.DirectRules.push_back(i % 4 == 0 ? "ip:192.0." + std::to_string(i % 256) + ".0/24"
                                          : "domain:user-" + std::to_string(i) + ".example");
  }
  opts.BlockRules = {"geosite:category-ads-all", "domain:ads.example", "ip:203.0.113.0/24"};
  // Reports the input size beside the timing, so results can be compared against the size of the
  // configuration.
  state.counters["config_bytes"] = static_cast<double>(raw.size());
  for (auto _ : state) {
    // The port arguments take the same positions in which the tunnel benchmark passes the default
    // SOCKS and HTTP ports. DoNotOptimize keeps the result alive so the call cannot be dropped.
    auto out = orvo::vpn::normalizeXrayConfig(raw, 10808, 10809, opts);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeCustomDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
