#include "support/network_lab.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/strings.h"

namespace orvo::test {

namespace {

// Runs a command quietly and waits for it; the error names it.
orvo::Status runQuiet(const std::vector<std::string>& argv) {
  // The child only redirects stdout and stderr and then execs; if the exec fails it exits with
  // 127, which the parent reports as a nonzero exit.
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
  // Retries waitpid when a signal interrupts it, so an EINTR is never read as the child's status.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal also fails; the status in the message is the raw wait status, not
  // the exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Failf("{} failed (status {})", Join(argv, " "), status);
  }
  return Ok();
}

}  // namespace

orvo::Status RunIP(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runQuiet(argv);
}

Result<LabCertificate> MakeLabCertificate(const std::string& dir, const std::vector<std::string>& extraIPs) {
  LabCertificate c{dir + "/lab-cert.pem", dir + "/lab-key.pem"};
  std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
  for (const auto& ip : extraIPs) san += ",IP:" + ip;
  auto st = runQuiet({"openssl",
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
                      "/CN=orvo-lab",
                      "-addext",
                      san,
                      "-addext",
                      "basicConstraints=critical,CA:TRUE"});
  if (!st) return Fail(st.error());
  return c;
}

}  // namespace orvo::test
