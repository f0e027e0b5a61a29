// A writer killed at random moments never leaves a container that fails to
// open: the file always holds one whole record, at least as new as the last
// write the writer had finished.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "storage/master_key.h"
#include "storage/storage.h"
#include "support/temp_data_dir.h"

namespace orvo::storage {
namespace {

json recordFor(int64_t n) {
  // Lengths vary from record to record so a torn write cannot pass as whole.
  return json{{"n", n},
              {"pad", std::string(static_cast<size_t>(n % 13) * 97, static_cast<char>('a' + n % 26))}};
}

bool isRecord(const json& j) {
  if (!j.is_object() || !j.contains("n") || !j["n"].is_number_integer()) return false;
  return j == recordFor(j["n"].get<int64_t>());
}

// Rewrites path forever; after each finished write reports one byte on fd.
[[noreturn]] void writerLoop(const std::string& path, int64_t first, int fd) {
  for (int64_t n = first;; ++n) {
    if (!WriteJSON(path, recordFor(n))) _exit(3);
    char b = 1;
    if (::write(fd, &b, 1) != 1) _exit(4);
  }
}

TEST(StorageCrashSafety, KilledWriterAlwaysLeavesAWholeRecord) {
  ResetMasterKeyForTesting();
  test::TempDataDir dir;
  const std::string path = DataPath("settings.enc");
  ASSERT_TRUE(WriteJSON(path, recordFor(0)));

  std::mt19937 rng(20240611);
  int64_t acknowledged = 0;
  constexpr int kRounds = 60;
  for (int round = 1; round <= kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int64_t first = int64_t{round} * 1000;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writerLoop(path, first, fds[1]);
    }
    ::close(fds[1]);

    // Let it finish a random number of writes, then kill it somewhere in
    // the middle of the next ones.
    int wantDone = std::uniform_int_distribution<int>(0, 6)(rng);
    int done = 0;
    char b;
    while (done < wantDone && ::read(fds[0], &b, 1) == 1) ++done;
    volatile uint64_t spin = 0;
    for (int i = std::uniform_int_distribution<int>(0, 200000)(rng); i > 0; --i) spin = spin + 1;
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself with status " << status;
    while (::read(fds[0], &b, 1) == 1) ++done;  // writes finished before the kill landed
    ::close(fds[0]);
    if (done > 0) acknowledged = first + done - 1;

    json out;
    auto st = ReadJSON(path, out);
    ASSERT_TRUE(st) << "round " << round << ": " << st.error().message();
    ASSERT_TRUE(isRecord(out)) << "round " << round << ": " << out.dump();
    EXPECT_GE(out["n"].get<int64_t>(), acknowledged) << "round " << round << ": a finished write was lost";
  }
}

}  // namespace
}  // namespace orvo::storage
