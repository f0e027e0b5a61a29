// ParseProfilesFromBytes on an 8 MiB subscription body of ~4,000 realistic
// configurations, against one nlohmann::json::parse of the same bytes.
// The ratio of the two is the figure that matters (goal: at most 2.5).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "core/json.h"
#include "vpn/profiles.h"

namespace {

// One configuration of about 2 KiB: inbounds, a proxy outbound of one of
// four protocols with its stream settings, system outbounds and routing.
std::string makeConfig(int i) {
  // The proxy outbound is chosen by i % 4, so consecutive configurations cycle through vless,
  // vmess, trojan and shadowsocks. Doubled braces are literal JSON braces for fmt, {0} is i, and
  // {0:012d} pads i to twelve digits to end the id.
  std::string outbound;
  switch (i % 4) {
    case 0:
      outbound = fmt::format(
          R"({{"tag":"proxy","protocol":"vless","settings":{{"vnext":[{{"address":"nl-{0}.example.net","port":443,"users":[{{"id":"6f1c2a4e-9d8b-4c3a-b2e1-{0:012d}","encryption":"none","flow":"xtls-rprx-vision"}}]}}]}},"streamSettings":{{"network":"tcp","security":"reality","realitySettings":{{"serverName":"www.microsoft.com","fingerprint":"chrome","publicKey":"Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw","shortId":"6ba85179e30d4fc2","spiderX":"/"}}}}}})",
          i);
      break;
    case 1:
      // This variant gives its port as the string "8443" rather than a number, so the parser under
      // test sees both forms.
      outbound = fmt::format(
          R"({{"tag":"proxy","protocol":"vmess","settings":{{"vnext":[{{"address":"de-{0}.example.net","port":"8443","users":[{{"id":"b831381d-6324-4d53-ad4f-{0:012d}","alterId":0,"security":"auto"}}]}}]}},"streamSettings":{{"network":"ws","security":"tls","tlsSettings":{{"serverName":"de-{0}.example.net","allowInsecure":false,"alpn":["h2","http/1.1"]}},"wsSettings":{{"path":"/vm{0}?ed=2048","headers":{{"Host":"de-{0}.example.net"}}}}}}}})",
          i);
      break;
    case 2:
      outbound = fmt::format(
          R"({{"tag":"proxy","protocol":"trojan","settings":{{"servers":[{{"address":"fi-{0}.example.net","port":443,"password":"p4ssw0rd-{0}-trojan-secret"}}]}},"streamSettings":{{"network":"grpc","security":"tls","tlsSettings":{{"serverName":"fi-{0}.example.net","fingerprint":"firefox"}},"grpcSettings":{{"serviceName":"tr{0}","multiMode":true}}}}}})",
          i);
      break;
    default:
      // The address is 203.0.x.y with x = (i / 250) % 250 and y = i % 250; for example, i = 1003
      // gives 203.0.4.3.
      outbound = fmt::format(
          R"({{"tag":"proxy","protocol":"shadowsocks","settings":{{"servers":[{{"address":"203.0.{1}.{2}","port":8388,"method":"chacha20-ietf-poly1305","password":"c3MtcGFzc3dvcmQtezB9LXNlY3JldA==","uot":true}}]}},"streamSettings":{{"network":"tcp","tcpSettings":{{"header":{{"type":"none"}}}}}}}})",
          i, (i / 250) % 250, i % 250);
      break;
  }
  // Wraps the outbound, {1}, in a full configuration with remarks, DNS, two inbounds, the system
  // outbounds, routing rules and a policy, about 2 KiB in all. {0} numbers the server in its
  // remarks and description.
  return fmt::format(
      R"({{"remarks":"🇳🇱 Server {0} | Premium","meta":{{"serverDescription":"Node {0}, 10 Gbit/s, streaming"}},)"
      R"("log":{{"loglevel":"warning"}},"dns":{{"servers":["https+local://1.1.1.1/dns-query","8.8.8.8",{{"address":"77.88.8.8","domains":["geosite:category-ru"]}}]}},)"
      R"("inbounds":[{{"tag":"socks","listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{{"udp":true,"auth":"noauth"}},"sniffing":{{"enabled":true,"destOverride":["http","tls","quic"],"routeOnly":true}}}},)"
      R"({{"tag":"http","listen":"127.0.0.1","port":10809,"protocol":"http","settings":{{"allowTransparent":false}}}}],)"
      R"("outbounds":[{1},{{"tag":"direct","protocol":"freedom","settings":{{"domainStrategy":"UseIP"}}}},{{"tag":"block","protocol":"blackhole","settings":{{"response":{{"type":"http"}}}}}}],)"
      R"("routing":{{"domainStrategy":"IPIfNonMatch","rules":[{{"type":"field","domain":["geosite:category-ads-all","domain:ads.example.com"],"outboundTag":"block"}},)"
      R"({{"type":"field","domain":["geosite:private","domain:yandex.ru","domain:vk.com","full:gosuslugi.ru","regexp:.*\\.ru$"],"outboundTag":"direct"}},)"
      R"({{"type":"field","ip":["geoip:private","geoip:ru","10.0.0.0/8","192.168.0.0/16","fc00::/7"],"outboundTag":"direct"}},)"
      R"({{"type":"field","domain":["domain:openai.com","domain:chatgpt.com","domain:youtube.com","domain:googlevideo.com","domain:instagram.com","domain:cdninstagram.com","domain:x.com","domain:twimg.com","domain:discord.com","domain:discord.gg"],"outboundTag":"proxy"}},)"
      R"({{"type":"field","protocol":["bittorrent"],"outboundTag":"direct"}},{{"type":"field","port":"0-65535","network":"tcp,udp","outboundTag":"proxy"}}]}},)"
      R"("policy":{{"levels":{{"0":{{"handshake":4,"connIdle":300,"uplinkOnly":1,"downlinkOnly":1,"bufferSize":512}}}}}}}})",
      i, outbound);
}

const std::string& body() {
  // Built once on first use and shared by both benchmarks, so both parse identical bytes.
  // Configurations are appended while the text is below 8 MiB minus 4 KiB. This leaves room for
  // the last configuration and the closing bracket, so the body ends near 8 MiB.
  static const std::string b = [] {
    std::string s = "[\n";
    for (int i = 0; s.size() < (8u << 20) - 4096; ++i) {
      if (i > 0) s += ",\n";
      s += makeConfig(i);
    }
    s += "\n]";
    return s;
  }();
  return b;
}

void setCounters(benchmark::State& state) {
  // Bytes processed are iterations times the body size, so both benchmarks report throughput over
  // the same input and their ratio can be read directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body().size()));
}

void BM_JsonParseBody(benchmark::State& state) {
  const std::string& b = body();
  for (auto _ : state) {
    // The baseline: a plain parse of the same body, with no profiles built.
    auto v = nlohmann::json::parse(b);
    benchmark::DoNotOptimize(v);
  }
  setCounters(state);
}

void BM_ParseProfilesFromBytes(benchmark::State& state) {
  const std::string& b = body();
  size_t count = 0;
  for (auto _ : state) {
    auto r = orvo::vpn::ParseProfilesFromBytes(b);
    // A failed parse stops the benchmark with the error's message, so a failing path is never
    // timed.
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    count = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["profiles"] = static_cast<double>(count);
  // Dividing by 1 << 20 converts bytes to MiB.
  state.counters["body_MiB"] = static_cast<double>(b.size()) / (1 << 20);
  setCounters(state);
}

// Both run for at least two seconds and report in milliseconds, so their figures can be read side
// by side.
BENCHMARK(BM_JsonParseBody)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseProfilesFromBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
