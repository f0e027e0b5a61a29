// The TUN DNS check resolves with c-ares: its server list is replaced by
// 8.8.8.8:53 and its socket-configure hook pins every socket (UDP, and TCP
// when an answer is truncated) to the TUN interface and address before it
// connects. c-ares' own local-device option ignores a failed bind, which
// would let the query leave through another interface, hence the hook.
#include <ares.h>
#include <poll.h>

#include <mutex>

#include "vpn/diagnose_net.h"

namespace orvo::vpn {

namespace {

constexpr const char* kTUNDNSServer = "8.8.8.8:53";
constexpr int kPollSliceMS = 100;

void ensureAresLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct lookup {
  const tunInterface* tun = nullptr;
  bool done = false;
  int status = ARES_ENOTFOUND;
  int addresses = 0;
  Error bindError;
};

int configureSocket(ares_socket_t fd, int /*type*/, void* userp) {
  auto* l = static_cast<lookup*>(userp);
  auto st = bindToTUN(fd, *l->tun);
  if (st) return 0;
  if (l->bindError.empty()) l->bindError = st.error();
  return -1;
}

void onResult(void* userp, int status, int /*timeouts*/, ares_addrinfo* res) {
  auto* l = static_cast<lookup*>(userp);
  l->done = true;
  l->status = status;
  if (res) {
    for (auto* n = res->nodes; n != nullptr; n = n->ai_next) ++l->addresses;
    ares_freeaddrinfo(res);
  }
}

}  // namespace

orvo::Status diagnoseTUNDNS(const Context& ctx, const std::string& name) {
  auto tun = findTUNInterface();
  if (!tun) return Fail(tun.error());
  ensureAresLibrary();

  // Declared before the channel: destroying the channel may still call back.
  lookup l;
  l.tun = &*tun;
  ares_options opts{};
  opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
  char lookups[] = "b";  // DNS only: never the hosts file
  opts.lookups = lookups;
  opts.timeout = 2000;
  opts.tries = 4;
  ares_channel channel = nullptr;
  int rc = ares_init_options(&channel, &opts,
                             ARES_OPT_FLAGS | ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (rc != ARES_SUCCESS) return Failf("dns: {}", ares_strerror(rc));
  struct channelCloser {
    ares_channel c;
    ~channelCloser() { ares_destroy(c); }
  } closer{channel};
  if ((rc = ares_set_servers_ports_csv(channel, kTUNDNSServer)) != ARES_SUCCESS) {
    return Failf("dns: {}", ares_strerror(rc));
  }

  ares_set_socket_configure_callback(channel, configureSocket, &l);
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, onResult, &l);

  while (!l.done) {
    if (ctx.Done()) {
      ares_cancel(channel);  // runs onResult with ARES_ECANCELLED
      return Fail(ctx.Err());
    }
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int mask = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events == 0) continue;
      fds[n++] = pollfd{socks[i], events, 0};
    }
    timeval maxWait{0, kPollSliceMS * 1000};
    timeval tv{};
    timeval* wait = ares_timeout(channel, &maxWait, &tv);
    int waitMS = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
    if (n == 0 && l.done) break;
    poll(fds, n, waitMS);
    bool any = false;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      any = true;
      ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_process_fd(channel, r, w);
    }
    if (!any) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timeouts
  }

  if (!l.bindError.empty()) return Fail(l.bindError);
  if (l.status != ARES_SUCCESS) return Failf("dns: {}", ares_strerror(l.status));
  if (l.addresses == 0) return Fail("dns: empty answer");
  return Ok();
}

}  // namespace orvo::vpn
