/*
 * Tests how a server profile is split into ping candidates and how the profile as a whole is
 * pinged. profileWith, vless and config build a profile whose Raw text is an outbounds-only
 * configuration. The table test checks each candidate's address, port and the single outbound kept
 * in its Raw. The network test then pings real loopback ports inside the private-network fixture.
 */
#include "vpn/ping_profile.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/private_network_test_base.h"

namespace orvo::vpn {
namespace {

// Builds a profile with a fixed name; Raw is stored as given, so it may be any text, including
// invalid JSON or an empty string.
ServerProfile profileWith(std::string address, int64_t port, std::string raw) {
  ServerProfile p;
  p.Name = "test";
  p.Address = std::move(address);
  p.Port = port;
  p.Raw = std::move(raw);
  return p;
}

// Serialises one vless outbound with a single vnext server; an empty tag leaves the "tag" member
// out entirely, which is how the tests make untagged outbounds.
std::string vless(const std::string& tag, const std::string& address, int port) {
  json ob = {{"protocol", "vless"},
             {"settings",
              {{"vnext", json::array({{{"address", address},
                                       {"port", port},
                                       {"users", json::array({{{"id", "u"}, {"encryption", "none"}}})}}})}}}};
  if (!tag.empty()) ob["tag"] = tag;
  return ob.dump();
}

// Joins already-serialised outbounds into {"outbounds":[...]} by plain text concatenation, with a
// comma before every element but the first.
std::string config(const std::vector<std::string>& outbounds) {
  std::string out = R"({"outbounds":[)";
  for (size_t i = 0; i < outbounds.size(); ++i) out += (i ? "," : "") + outbounds[i];
  return out + "]}";
}

// Auxiliary outbounds: the cases expect freedom, blackhole and dns never to become candidates of
// their own.
const std::string kFreedom = R"({"protocol":"freedom","tag":"direct"})";
const std::string kBlock = R"({"protocol":"blackhole","tag":"block"})";
const std::string kDNS = R"({"protocol":"dns","tag":"dns-out"})";

// Each case lists the expected candidates in order. The Want tag has three meanings: "<profile>"
// means the candidate's Raw is the profile's Raw unchanged, "" means an empty Raw, and any other
// value is the tag of the single outbound in the candidate's freshly built configuration.
TEST(PingCandidatesTest, FromTheProfilesOutbounds) {
  struct Want {
    std::string address;
    int port;
    std::string tag;  // of the one outbound in the candidate's configuration; "" = no configuration
  };
  struct Case {
    const char* name;
    ServerProfile profile;
    std::vector<Want> want;
  };
  // The table encodes these rules. Auxiliary outbounds are dropped. An untagged outbound gets the
  // tag "proxy". A repeated non-empty tag keeps only its first outbound. An outbound with an empty
  // address is still kept, with port 0. When no proxy outbound remains, or Raw does not parse, the
  // profile itself is the candidate, unless its address is blank.
  const Case cases[] = {
      {"one vless beside freedom: the vless alone, tagged proxy",
       profileWith("p.example", 1, config({vless("", "a.example", 443), kFreedom})),
       {{"a.example", 443, "proxy"}}},
      {"two proxy outbounds sharing a tag are measured once",
       profileWith("p.example", 1,
                   config({vless("proxy", "a.example", 443), vless("proxy", "b.example", 8443)})),
       {{"a.example", 443, "proxy"}}},
      {"several outbounds: one each, nothing from the profile",
       profileWith("p.example", 1,
                   config({vless("one", "a.example", 1), kBlock, vless("two", "", 0),
                           vless("three", "c.example", 3)})),
       {{"a.example", 1, "one"}, {"", 0, "two"}, {"c.example", 3, "three"}}},
      {"untagged outbounds are told apart by position",
       profileWith("p.example", 1, config({vless("", "a.example", 1), vless("", "b.example", 2)})),
       {{"a.example", 1, "proxy"}, {"b.example", 2, "proxy"}}},
      {"a single outbound without an endpoint takes the profile's",
       profileWith("p.example", 9443, config({R"({"protocol":"vless","tag":"x","settings":{}})"})),
       {{"p.example", 9443, "x"}}},
      {"only auxiliary outbounds: the profile itself",
       profileWith("p.example", 7, config({kFreedom, kBlock, kDNS})),
       {{"p.example", 7, "<profile>"}}},
      {"undecodable configuration: the profile itself",
       profileWith("p.example", 7, "{not json"),
       {{"p.example", 7, "<profile>"}}},
      {"no configuration: the profile without one", profileWith("p.example", 7, ""), {{"p.example", 7, ""}}},
      {"no configuration and a blank address: nothing", profileWith("  ", 7, ""), {}},
      {"only auxiliary outbounds and a blank address: nothing", profileWith("", 7, config({kFreedom})), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = listPingCandidates(c.profile);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Address, c.want[i].address);
      EXPECT_EQ(got[i].Port, c.want[i].port);
      // "<profile>" is compared against the profile's own Raw because that candidate is expected
      // to reuse the configuration unchanged.
      if (c.want[i].tag == "<profile>") {
        EXPECT_EQ(got[i].Raw, c.profile.Raw);
      } else if (c.want[i].tag.empty()) {
        EXPECT_EQ(got[i].Raw, "");
      } else {
        // A built candidate must hold nothing but "outbounds", so members from the source
        // configuration such as routing cannot leak into the probe.
        auto raw = json::parse(got[i].Raw);
        ASSERT_EQ(raw.size(), 1u) << got[i].Raw;  // only "outbounds"
        ASSERT_EQ(raw["outbounds"].size(), 1u);
        EXPECT_EQ(raw["outbounds"][0]["tag"], c.want[i].tag);
        EXPECT_EQ(raw["outbounds"][0]["protocol"], "vless");
      }
    }
  }
}

// candidateFromOutbound must carry the whole outbound, stream settings included, so the probe
// dials the way the real connection would.
TEST(PingCandidatesTest, CandidateKeepsTheOutboundsOwnSettings) {
  json ob = json::parse(vless("edge", "a.example", 443));
  ob["streamSettings"] = {{"network", "ws"}, {"wsSettings", {{"path", "/x"}}}};
  auto c = candidateFromOutbound(ob);
  ASSERT_TRUE(c);
  // Compared with the full outbound object, so any member dropped or rewritten makes this fail.
  EXPECT_EQ(json::parse(c->Raw)["outbounds"][0], ob);
}

// Binding with port 0 lets the kernel choose a free ephemeral port; getsockname reads back the
// chosen number, which is converted from network byte order.
int listenerPort(int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(*fd, 8);
  socklen_t len = sizeof a;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

class PingProfileNetTest : public test::PrivateNetworkTest {};

// Three outbounds on loopback; the first and third ports are freed before the ping, so only the
// second can complete a TCP handshake.
TEST_F(PingProfileNetTest, ThreeOutboundsOfWhichOnlyTheSecondAnswers) {
  int first = -1, second = -1, third = -1;
  int p1 = listenerPort(&first), p2 = listenerPort(&second), p3 = listenerPort(&third);
  close(first);
  close(third);  // their ports now refuse connections
  auto profile = profileWith(
      "p.example", 1,
      config({vless("a", "127.0.0.1", p1), vless("b", "127.0.0.1", p2), vless("c", "127.0.0.1", p3)}));
  // The profile counts as reachable when any one of its candidates answers; no particular MS is
  // asserted.
  auto r = PingProfile(&profile, "tcp", nullptr);
  EXPECT_TRUE(r.OK);

  // With the last listener closed every candidate is refused, so the result is the default {0,
  // false}.
  close(second);
  EXPECT_EQ(PingProfile(&profile, "tcp", nullptr), (PingResult{0, false}));
  // A null profile and an upper-case method name both give the failure result without dialling.
  EXPECT_EQ(PingProfile(nullptr, "tcp", nullptr), (PingResult{0, false}));
  EXPECT_EQ(PingProfile(&profile, "TCP", nullptr), (PingResult{0, false}));
}

}  // namespace
}  // namespace orvo::vpn
