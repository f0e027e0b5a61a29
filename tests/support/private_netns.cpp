/*
 * Gives a test process its own network: EnterPrivateNetNamespace unshares the network namespace
 * and brings its loopback up through ioctls on a throwaway UDP socket. RunIP and
 * MakeSelfSignedCertificate call ip and openssl through runCommand, which discards their output.
 * MakeTempDir creates a mkdtemp directory under TMPDIR or /tmp. RunIP acts on the namespace the
 * process is in when it is called, so namespace entry comes first.
 */
#include "support/private_netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/strings.h"

namespace orvo::testing {

namespace {

// Runs a command and waits for it; the error carries its exit status.
orvo::Status runCommand(const std::vector<std::string>& argv) {
  // The child only redirects stdout and stderr and then execs; if the exec fails it exits with
  // 127, which the parent sees as a nonzero exit.
  pid_t pid = fork();
  if (pid < 0) return Failf("fork: {}", std::strerror(errno));
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  // Retries waitpid when a signal interrupts it, so an EINTR is never taken for the child's
  // status.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Failf("{} failed (status {})", Join(argv, " "), status);
  }
  return Ok();
}

}  // namespace

orvo::Status EnterPrivateNetNamespace() {
  // A new network namespace has lo present but down, which is why the flags are read and IFF_UP is
  // set below.
  if (unshare(CLONE_NEWNET) != 0) {
    return Failf("unshare(CLONE_NEWNET): {} (tests that probe the network run as root)",
                 std::strerror(errno));
  }
  // Any AF_INET socket can serve as the handle for the interface ioctls; it is closed on both the
  // success and the failure path.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failf("socket: {}", std::strerror(errno));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read, changed and written back, so lo keeps its existing flags and only gains
  // IFF_UP.
  int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
  if (rc == 0) {
    ifr.ifr_flags |= IFF_UP;
    rc = ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  // errno is saved before close() can overwrite it.
  int err = errno;
  close(fd);
  if (rc != 0) return Failf("bring lo up: {}", std::strerror(err));
  return Ok();
}

orvo::Status RunIP(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

Result<TestCertificate> MakeSelfSignedCertificate(const std::string& dir,
                                                  const std::vector<std::string>& extraIPs) {
  TestCertificate c{dir + "/cert.pem", dir + "/key.pem"};
  std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  for (const auto& ip : extraIPs) san += ",IP:" + ip;
  auto st = runCommand({"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-keyout",
                        c.keyPath,
                        "-out",
                        c.certPath,
                        "-days",
                        "2",
                        "-subj",
                        "/CN=orvo-test",
                        "-addext",
                        san,
                        "-addext",
                        "basicConstraints=critical,CA:TRUE"});
  if (!st) return Fail(st.error());
  return c;
}

std::string MakeTempDir(const std::string& prefix) {
  // Example: TMPDIR=/var/tmp and prefix "orvo-" give the template "/var/tmp/orvo-XXXXXX"; mkdtemp
  // replaces the six X's in place.
  std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                     "/" + prefix + "XXXXXX";
  // Failure returns an empty string instead of an error, so callers have to check for it.
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  return tmpl;
}

}  // namespace orvo::testing
