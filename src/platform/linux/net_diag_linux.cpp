/*
 * Provides Linux network diagnostics. ListNetInterfaces groups getifaddrs entries into one record
 * per interface name. RouteInterfaceIndex asks the kernel, over a netlink route socket, which
 * interface it would use to send to an IPv4 address. BindSocketToInterface pins a socket to a
 * device by name with SO_BINDTODEVICE. Errors carry the strerror text of the call that failed.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net_diag.h"

namespace orvo::platform {

namespace {

std::string errnoText(const char* what, int err) { return fmt::format("{}: {}", what, std::strerror(err)); }

std::string addressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  // Families other than IPv4 and IPv6, such as the per-interface link entries, leave buf empty,
  // and the caller drops empty texts.
  return buf;
}

// Closes a descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Result<std::vector<NetInterface>> ListNetInterfaces() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return Fail(errnoText("getifaddrs", errno));
  // getifaddrs lists one entry per address (and one link entry per
  // interface); group them by name keeping the first appearance's order,
  // which is the kernel's interface order.
  std::vector<NetInterface> out;
  for (ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    NetInterface* iface = nullptr;
    for (auto& known : out) {
      if (known.name == it->ifa_name) iface = &known;
    }
    if (iface == nullptr) {
      NetInterface fresh;
      fresh.name = it->ifa_name;
      // if_nametoindex returns 0 when it does not know the name, so index is 0 in that case.
      fresh.index = static_cast<int>(if_nametoindex(it->ifa_name));
      // The up flag comes from the first entry seen for the name; later entries do not change it.
      fresh.up = (it->ifa_flags & IFF_UP) != 0;
      out.push_back(std::move(fresh));
      iface = &out.back();
    }
    // An entry without an address still creates its interface, so an interface with no addresses
    // is listed with an empty list.
    if (it->ifa_addr == nullptr) continue;
    std::string text = addressText(it->ifa_addr);
    if (!text.empty()) iface->addresses.push_back(std::move(text));
  }
  freeifaddrs(head);
  return out;
}

Result<int> RouteInterfaceIndex(const std::string& ipv4) {
  in_addr dst{};
  if (inet_pton(AF_INET, ipv4.c_str(), &dst) != 1) return Failf("route: not an IPv4 address: {}", ipv4);

  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return Fail(errnoText("route: netlink socket", errno));
  FdCloser closer{fd};
  timeval tv{.tv_sec = 2, .tv_usec = 0};
  // A 2-second receive timeout keeps recv from blocking forever; when it runs out, recv fails and
  // that errno is reported.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  // RTM_GETROUTE for one host address: the kernel answers with the route it
  // would use, as "ip route get" does.
  struct {
    nlmsghdr hdr;
    rtmsg msg;
    char attrs[64];
  } req{};
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  req.hdr.nlmsg_type = RTM_GETROUTE;
  req.hdr.nlmsg_flags = NLM_F_REQUEST;
  req.hdr.nlmsg_seq = 1;
  req.msg.rtm_family = AF_INET;
  // A destination length of 32 bits asks for the route to this single host.
  req.msg.rtm_dst_len = 32;
  auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req) + NLMSG_ALIGN(req.hdr.nlmsg_len));
  rta->rta_type = RTA_DST;
  rta->rta_len = RTA_LENGTH(sizeof dst);
  std::memcpy(RTA_DATA(rta), &dst, sizeof dst);
  // The length covers the header, the rtmsg and one aligned attribute: 16 + 12 = 28, then 8 for
  // RTA_DST with its 4 address bytes, 36 in all, well inside attrs.
  req.hdr.nlmsg_len = NLMSG_ALIGN(req.hdr.nlmsg_len) + RTA_ALIGN(rta->rta_len);

  sockaddr_nl kernel{};
  // nl_pid stays 0, which addresses the kernel.
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Fail(errnoText("route: netlink send", errno));
  }

  alignas(nlmsghdr) char buf[8192];
  // Only one datagram is read, and only the messages in it are examined.
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n < 0) return Fail(errnoText("route: netlink receive", errno));
  int len = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
      // An error message whose error is 0 is an acknowledgement and is skipped; a negative error
      // is the negated errno.
      if (e->error != 0) return Fail(errnoText("route", -e->error));
      continue;
    }
    if (h->nlmsg_type != RTM_NEWROUTE) continue;
    auto* msg = static_cast<rtmsg*>(NLMSG_DATA(h));
    int attrLen = static_cast<int>(RTM_PAYLOAD(h));
    for (auto* a = RTM_RTA(msg); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen)) {
      if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
        int index = 0;
        std::memcpy(&index, RTA_DATA(a), sizeof index);
        return index;
      }
    }
    // Only the first route message is used; if it has no RTA_OIF attribute, the query fails.
    return Fail("route: answer names no output interface");
  }
  return Fail("route: no answer from the kernel");
}

orvo::Status BindSocketToInterface(int fd, const NetInterface& iface) {
  // The option length is the name's size without its terminating NUL.
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface.name.c_str(),
                 static_cast<socklen_t>(iface.name.size())) != 0) {
    return Fail(errnoText("bind to device", errno));
  }
  return Ok();
}

}  // namespace orvo::platform
