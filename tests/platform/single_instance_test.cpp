/*
 * Tests InstanceLock. The first Acquire in a scope owns a Unix socket and receives SecondLaunch
 * hand-overs through Listen. A later Acquire in the same scope connects, sends its arguments and
 * working directory, and returns handedOver with a null lock. The tests cover scope separation,
 * socket permissions, replacing a stale socket, refusing a peer of another user, and delivery into
 * the app's deep-link queue. Handlers run on the lock's thread, so Inbox guards what it receives
 * with a mutex and a condition variable.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "fakes/fake_shell.h"

namespace orvo::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, giving each test a fresh directory.
    char tmpl[] = "/tmp/orvo-si-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // Two Acquire calls meet only when their scope and directory are the same; the scope defaults to
  // "/data/a".
  InstanceLock::Options opts(std::string scope = "/data/a") const { return {"orvo-client", scope, dir}; }

  std::string dir;
};

// Collects hand-overs from the lock's thread.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondLaunch> got;
  InstanceLock::Handler handler() {
    // Each launch is appended under the mutex and waiters are woken.
    return [this](SecondLaunch l) {
      std::lock_guard lock(mu);
      got.push_back(std::move(l));
      cv.notify_all();
    };
  }
  bool wait(size_t n) {
    std::unique_lock lock(mu);
    // Waits up to 10 s for at least n launches and returns false on timeout.
    return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
  }
};

TEST_F(InstanceLockTest, ASecondLaunchHandsItsArgumentsToTheFirst) {
  auto first = InstanceLock::Acquire(opts(), {});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_FALSE(first->handedOver);
  Inbox inbox;
  // Listen is called before the second Acquire, so the hand-over has a receiver.
  first->lock->Listen(inbox.handler());

  // The argument "x y" must arrive as one argument, not split at the space.
  auto second = InstanceLock::Acquire(opts(), {{"orvo://add/acme", "x y"}, "/home/u"});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(second->handedOver);
  EXPECT_EQ(second->lock, nullptr);
  ASSERT_TRUE(inbox.wait(1));
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"orvo://add/acme", "x y"}));
  EXPECT_EQ(inbox.got[0].cwd, "/home/u");

  struct stat st {};
  ASSERT_EQ(stat(first->lock->SocketPath().c_str(), &st), 0);
  // No group or other permission bits may be set on the socket.
  EXPECT_EQ(st.st_mode & 077, 0u) << "socket must be private to the user";
}

TEST_F(InstanceLockTest, DifferentDataDirectoriesNeverMeet) {
  auto a = InstanceLock::Acquire(opts("/data/a"), {});
  auto b = InstanceLock::Acquire(opts("/data/b"), {});
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->handedOver);
  EXPECT_FALSE(b->handedOver);
  EXPECT_NE(a->lock->SocketPath(), b->lock->SocketPath());
}

TEST_F(InstanceLockTest, AStaleSocketOfACrashedInstanceIsReplaced) {
  std::string path;
  {
    // Leaving this scope destroys the first owner. The later bind succeeding shows that the
    // destruction removed the socket file.
    auto a = InstanceLock::Acquire(opts(), {});
    ASSERT_TRUE(a);
    path = a->lock->SocketPath();
  }
  // A crash leaves the socket file with nobody listening.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // bind creates a socket file that nobody ever listens on.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);
  ASSERT_TRUE(fs::exists(path));

  auto b = InstanceLock::Acquire(opts(), {});
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_FALSE(b->handedOver);
  Inbox inbox;
  b->lock->Listen(inbox.handler());
  // The third launch hands over to b, so b took over the path.
  auto c = InstanceLock::Acquire(opts(), {{"orvo://add/x"}, "/"});
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->handedOver);
  EXPECT_TRUE(inbox.wait(1));
}

TEST_F(InstanceLockTest, APeerRunningAsAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto a = InstanceLock::Acquire(opts(), {});
  ASSERT_TRUE(a);
  Inbox inbox;
  a->lock->Listen(inbox.handler());
  // Open the way so that only the credential check stands between them.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(a->lock->SocketPath().c_str(), 0777), 0);

  std::string path = a->lock->SocketPath();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Child: only async-signal-safe calls.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(3);
    const char msg[] = "{\"args\":[\"orvo://add/evil\"],\"cwd\":\"/\"}\n";
    // A refused peer sees the connection closed: the send may fail already.
    if (send(fd, msg, sizeof(msg) - 1, MSG_NOSIGNAL) < 0) _exit(0);
    char buf[8];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    _exit(n > 0 ? 5 : 0);  // any answer means it was accepted
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign peer got through";

  // The same user still gets through afterwards, and only that launch arrived.
  auto b = InstanceLock::Acquire(opts(), {{"orvo://add/mine"}, "/"});
  ASSERT_TRUE(b && b->handedOver);
  ASSERT_TRUE(inbox.wait(1));
  // Exactly one launch arrived, so the foreign message never reached the handler.
  ASSERT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0].args[0], "orvo://add/mine");
}

TEST_F(InstanceLockTest, SecondLaunchWithALinkReachesTheRunningApp) {
  auto a = InstanceLock::Acquire(opts(), {});
  ASSERT_TRUE(a);
  auto application = app::App::New();
  auto shell = std::make_shared<fakes::FakeShell>(application->windowOptions());
  application->startup(shell);
  // This is the app's own second-instance callback, fed here from the lock's listener.
  auto handOver = application->windowOptions().secondInstance;
  a->lock->Listen([&](SecondLaunch l) { handOver(l.args, l.cwd); });

  // Before the page drained the queue the link waits there.
  auto b = InstanceLock::Acquire(opts(), {{"--flag", "orvo://import?link=k1"}, "/"});
  ASSERT_TRUE(b && b->handedOver);
  std::vector<deeplink::Link> links;
  // The hand-over is acknowledged before the app handles it: wait for it.
  for (int i = 0; i < 500 && links.empty(); ++i) {
    links = application->ConsumePendingDeepLinks();
    if (links.empty()) shell->WaitEvents(1, 10ms);
  }
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (deeplink::Link{"import", "k1"}));
  a->lock.reset();
  application->shutdown();
}

}  // namespace
}  // namespace orvo::platform
