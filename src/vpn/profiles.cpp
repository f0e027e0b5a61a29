/*
 * Parses a subscription body of JSON engine configurations into server profiles.
 * ParseProfilesFromBytes wraps a single object into an array, splits it into elements and passes
 * each to profileFromConfig, which decodes it and, for the xray engine, lets profileFromXrayConfig
 * read the name, description and first proxy outbound. extractXrayEndpoint fills address, port and
 * flow from an outbound's settings and is also called by the ping code. Failing elements are
 * logged and skipped, and indexes count only the kept profiles.
 */
#include "vpn/profiles.h"

#include "core/json_spans.h"
#include "core/strings.h"
#include "vpn/config_schema.h"

namespace orvo::vpn {

namespace {

// Outbounds that carry no server of their own.
bool isSystemProtocol(std::string_view p) {
  // These outbounds are passed over when choosing the primary outbound.
  return p == "dns" || p == "freedom" || p == "loopback" || p == "blackhole";
}

// Null when obj is not an object or lacks key, so callers can chain lookups without checking types
// first.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string trimmedText(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  // A missing or non-string value gives an empty string.
  return v != nullptr && v->is_string() ? TrimSpace(v->get_ref<const std::string&>()) : std::string();
}

// The first element of an array member when that element is an object.
const json* firstObject(const json& obj, std::string_view key) {
  const json* arr = member(obj, key);
  if (arr == nullptr || !arr->is_array() || arr->empty()) return nullptr;
  const json& first = arr->front();
  return first.is_object() ? &first : nullptr;
}

std::string pickDescription(const json& root) {
  const json* meta = member(root, "meta");
  // serverDescription is read only from an object named meta; anything else gives no description.
  return meta != nullptr && meta->is_object() ? trimmedText(*meta, "serverDescription") : std::string();
}

Result<ServerProfile> profileFromXrayConfig(std::string_view raw, const json& root) {
  const json* outbounds = member(root, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array() || outbounds->empty()) {
    return Fail("xray config has no outbounds");
  }
  ServerProfile p;
  p.Raw = std::string(raw);
  p.Engine = "xray";
  p.Name = trimmedText(root, "remarks");
  // A missing or blank remarks gives the name "Profile".
  if (p.Name.empty()) p.Name = "Profile";
  p.Description = pickDescription(root);

  const json* primary = nullptr;
  // The primary outbound is the first object whose protocol is set and not a system one, e.g.
  // [freedom, vless] picks vless; its protocol is stored lowercased.
  for (const auto& ob : *outbounds) {
    if (!ob.is_object()) continue;
    std::string protocol = ToLowerASCII(trimmedText(ob, "protocol"));
    if (protocol.empty() || isSystemProtocol(protocol)) continue;
    primary = &ob;
    p.Protocol = std::move(protocol);
    break;
  }
  if (primary == nullptr) return Fail("xray config has no usable outbound");

  // Endpoint, network and security come only from the primary outbound.
  if (const json* settings = member(*primary, "settings"); settings != nullptr && settings->is_object()) {
    extractXrayEndpoint(settings, &p);
  }
  if (const json* stream = member(*primary, "streamSettings"); stream != nullptr && stream->is_object()) {
    if (const json* n = member(*stream, "network"); n != nullptr && n->is_string())
      p.Network = n->get<std::string>();
    if (const json* s = member(*stream, "security"); s != nullptr && s->is_string())
      p.Security = s->get<std::string>();
  }
  // Missing or empty network and security fall back to tcp and none, so these fields are never
  // empty.
  if (p.Network.empty()) p.Network = "tcp";
  if (p.Security.empty()) p.Security = "none";
  return p;
}

}  // namespace

ServerSummary ServerProfile::Summary() const {
  return ServerSummary{Index, Name, Description, Address, Port, Engine, Protocol, Network, Security, Flow};
}

// Sources apply in order: vnext, then servers, which overrides address and port when it has them,
// then top-level settings only for fields still unset.
void extractXrayEndpoint(const json* settings, ServerProfile* p) {
  if (settings == nullptr || p == nullptr || !settings->is_object()) return;
  if (const json* v = firstObject(*settings, "vnext")) {
    if (auto addr = trimmedText(*v, "address"); !addr.empty()) p->Address = std::move(addr);
    if (auto port = intOf(*v, "port"); port > 0) p->Port = port;
    if (const json* u = firstObject(*v, "users")) {
      if (auto flow = trimmedText(*u, "flow"); !flow.empty()) p->Flow = std::move(flow);
    }
  }
  if (const json* s = firstObject(*settings, "servers")) {
    if (auto addr = trimmedText(*s, "address"); !addr.empty()) p->Address = std::move(addr);
    if (auto port = intOf(*s, "port"); port > 0) p->Port = port;
    // A servers method is stored in Flow only when vnext's users gave no flow.
    if (auto method = trimmedText(*s, "method"); !method.empty() && p->Flow.empty())
      p->Flow = std::move(method);
  }
  if (p->Address.empty()) p->Address = trimmedText(*settings, "address");
  if (p->Port == 0) p->Port = intOf(*settings, "port");
}

Result<ServerProfile> profileFromConfig(std::string_view raw) {
  auto cfg = DecodeNormalizedConfig(raw);
  if (!cfg) return std::unexpected(cfg.error());
  // Only the xray engine is understood; other engines fail here and the caller skips them.
  if (cfg->Engine != "xray") return Fail("unknown config engine");
  return profileFromXrayConfig(raw, cfg->Raw);
}

Result<std::vector<ServerProfile>> ParseProfilesFromBytes(std::string_view body,
                                                          const applog::AppLogger& log) {
  std::string_view text = TrimSpaceView(body);
  if (text.empty()) return Fail("subscription body is empty");
  // Anything that does not start as a JSON array or object is rejected before parsing.
  if (text.front() != '[' && text.front() != '{') return Fail("subscription body must be JSON config");

  // A single configuration is a list of one.
  std::string wrapped;
  if (text.front() == '{') {
    wrapped.reserve(text.size() + 2);
    // "{...}" becomes "[{...}]", so one configuration and a list take the same path below; text
    // now views wrapped, which must outlive it.
    wrapped.append("[").append(text).append("]");
    text = wrapped;
  }
  auto elements = SplitJSONArray(text);
  if (!elements) return FailWrap("subscription is not valid JSON config array", elements.error());

  std::vector<ServerProfile> profiles;
  profiles.reserve(elements->size());
  for (std::string_view raw : *elements) {
    auto p = profileFromConfig(raw);
    if (!p) {
      log.append(applog::kCategoryApp, "warn", "subscriptions", "profile_skipped", p.error().message());
      continue;
    }
    // Index is the position among kept profiles, e.g. if the second of three fails, the third gets
    // index 1.
    p->Index = static_cast<int>(profiles.size());
    profiles.push_back(std::move(*p));
  }
  // A body whose elements were all skipped is an error, not an empty list.
  if (profiles.empty()) return Fail("subscription did not contain usable profiles");
  return profiles;
}

}  // namespace orvo::vpn
