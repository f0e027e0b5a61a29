/*
 * Tests spawnProcess: the start and stream lines it logs, start failure, the per-line length
 * limit, and draining output with no logger. A script is run through /bin/sh, the process is
 * waited for or killed, and the logger's entries are then read by category. "app" holds lifecycle
 * messages and "xray" holds output lines prefixed with the stream.
 */
#include "vpn/process_launch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/eventually.h"

namespace orvo::vpn {
namespace {

using applog::AppLogger;
using applog::LogEntry;
using orvo::test::Eventually;

// Returns the logger's entries for one category, in the order the logger holds them.
std::vector<LogEntry> entriesOf(const AppLogger& log, const std::string& category) {
  std::vector<LogEntry> out;
  for (auto& e : log.Entries()) {
    if (e.Category == category) out.push_back(e);
  }
  return out;
}

bool hasMessage(const AppLogger& log, const std::string& category, const std::string& message) {
  for (auto& e : entriesOf(log, category)) {
    if (e.Message == message) return true;
  }
  return false;
}

// Runs a shell script with a minimal PATH; on a start failure the test is marked failed and a
// process with a null proc is returned, so the caller's ASSERT_TRUE(p) stops the test.
SpawnedProcess spawnScript(const AppLogger& log, const std::string& script) {
  auto p = spawnProcess(log, "xray", "xray", "/bin/sh", "/", {"-c", script}, {"PATH=/usr/bin:/bin"});
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return p ? *p : SpawnedProcess{nullptr, Context::Background()};
}

TEST(SpawnProcess, LogsTheStartAndEveryNonBlankLineOfBothStreams) {
  auto log = AppLogger::New();
  // The stdout text covers a CRLF line, blank and whitespace-only lines, a "[Warning]" line, and a
  // last line with no newline; stderr gets one line.
  auto spawned = spawnScript(log, R"(printf 'first\r\n\n   \n\r\n2024/01/01 [Warning] careful\n'; )"
                                  R"(printf 'fatal: boom\n' >&2; printf 'no final newline')");
  auto& p = spawned.proc;
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(), 0);
  // The process can exit before its output has been read, so the test waits for the readers to
  // finish before counting entries.
  ASSERT_TRUE(spawned.outputDone.Wait(std::chrono::seconds(20)));

  auto app = entriesOf(log, "app");
  ASSERT_EQ(app.size(), 1u);
  EXPECT_EQ(app[0].Message, "INFO vpn process_started tag=xray pid=" + std::to_string(p->Pid()));

  auto lines = entriesOf(log, "xray");
  // Four entries: the blank, space-only and bare CR lines are dropped and "first\r" loses its CR.
  ASSERT_EQ(lines.size(), 4u);
  // The two streams interleave freely; within one stream the order holds.
  std::vector<std::pair<std::string, std::string>> out, err;
  for (auto& e : lines) (e.Message.starts_with("[xray.out]") ? out : err).emplace_back(e.Message, e.Level);
  // Stdout lines are info unless they contain "[Warning]", which gives warn; the unterminated last
  // line is still logged.
  EXPECT_EQ(out, (std::vector<std::pair<std::string, std::string>>{
                     {"[xray.out] first", "info"},
                     {"[xray.out] 2024/01/01 [Warning] careful", "warn"},
                     {"[xray.out] no final newline", "info"},
                 }));
  // The stderr line is logged at error level.
  EXPECT_EQ(err, (std::vector<std::pair<std::string, std::string>>{{"[xray.err] fatal: boom", "error"}}));
}

TEST(SpawnProcess, StartFailureIsReturnedAndNotLogged) {
  auto log = AppLogger::New();
  auto p = spawnProcess(log, "xray", "xray", "/nonexistent/xray", "/", {"run"}, {});
  ASSERT_FALSE(p.has_value());
  // The error mirrors a fork/exec failure, and nothing is logged because no process started.
  EXPECT_EQ(p.error().message(), "fork/exec /nonexistent/xray: no such file or directory");
  EXPECT_TRUE(log.Entries().empty());
}

TEST(SpawnProcess, OverlongLineStopsLoggingThatStreamButNotTheEngine) {
  auto log = AppLogger::New();
  // 2 MiB without a line feed, then more output on the same stream: were the
  // pipe closed, the shell would die of SIGPIPE before reaching "alive".
  auto p = spawnScript(log,
                       "echo before; head -c 2097152 /dev/zero | tr '\\0' a; echo; echo after; "
                       "echo alive >&2; exec sleep 1000")
               .proc;
  ASSERT_TRUE(p);
  ASSERT_TRUE(Eventually([&] { return hasMessage(log, "xray", "[xray.err] alive"); }));
  // (The log's redaction takes "xray.out" for a host name.)
  auto app = entriesOf(log, "app");
  // Two app entries: the process start and the reader's failure warning.
  ASSERT_EQ(app.size(), 2u);
  EXPECT_TRUE(app[1].Message.starts_with("WARN vpn pump_reader_failed tag=")) << app[1].Message;
  // 1048576 bytes (1 MiB) is the line limit; the 2 MiB line exceeds it.
  EXPECT_TRUE(app[1].Message.ends_with(" line longer than 1048576 bytes")) << app[1].Message;
  EXPECT_TRUE(hasMessage(log, "xray", "[xray.out] before"));
  // After the overlong line, that stream is no longer logged, though it is still read.
  EXPECT_FALSE(hasMessage(log, "xray", "[xray.out] after"));
  EXPECT_EQ(::kill(p->Pid(), 0), 0) << "the engine must still run";
  p->Kill();
  // A killed process reports -1 from Wait and describes the signal in ExitError.
  EXPECT_EQ(p->Wait(), -1);
  EXPECT_EQ(p->ExitError(), "signal: killed");
}

TEST(SpawnProcess, LongLinesUpToTheLimitAreLoggedWhole) {
  auto log = AppLogger::New();
  // 1000000 bytes is below the 1048576 limit, so the whole line must appear.
  auto p = spawnScript(log, "head -c 1000000 /dev/zero | tr '\\0' b; echo; echo next").proc;
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(), 0);
  ASSERT_TRUE(Eventually([&] { return hasMessage(log, "xray", "[xray.out] next"); }));
  auto lines = entriesOf(log, "xray");
  // Two entries: the long line and "next"; nothing is split or truncated.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Message, "[xray.out] " + std::string(1000000, 'b'));
}

TEST(SpawnProcess, WithoutALoggerOutputIsStillDrained) {
  // A default-constructed AppLogger, unlike AppLogger::New(), is used as the case where no logger
  // is present.
  AppLogger none;
  auto p =
      spawnProcess(none, "xray", "xray", "/bin/sh", "/", {"-c", "head -c 300000 /dev/zero; echo done"}, {});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->proc->Wait(), 0);  // would block forever on a full pipe
}

}  // namespace
}  // namespace orvo::vpn
