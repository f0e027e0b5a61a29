/*
 * Tests the process launcher. It covers verbatim arguments, an exactly replaced environment, the
 * working directory, descriptor inheritance, exit codes and their texts, process-group kills, and
 * errors when a start fails. The helpers start a child, read its stdout to end of stream, then
 * Wait. Reading first keeps a chatty child from stalling on a full pipe.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace orvo::platform {
namespace {

// Stops on a read error or a zero-byte read, which marks end of stream, and returns whatever was
// gathered.
std::string readAll(ReadStream& s) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto got = s.Read(buf, sizeof buf);
    if (!got || *got == 0) break;
    out.append(buf, *got);
  }
  return out;
}

// A failed start is recorded as a test failure with its message, and nullptr is returned so
// callers can bail out.
std::unique_ptr<Process> start(const ProcessSpec& launch) {
  auto p = StartProcess(launch);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return p ? std::move(*p) : nullptr;
}

// Runs to the end and returns what the child printed on stdout.
std::string outputOf(const ProcessSpec& launch, int* code = nullptr) {
  auto p = start(launch);
  // The placeholder text makes any output comparison fail visibly.
  if (!p) return "<not started>";
  auto out = p->TakeStdout();
  std::string text = readAll(*out);
  int c = p->Wait();
  if (code) *code = c;
  return text;
}

TEST(Process, PassesArgumentsVerbatimWithoutAShell) {
  // With -c, the first argument after the script becomes $0. The empty string, the glob and
  // "$HOME" come back literally, so the launcher expanded nothing.
  EXPECT_EQ(outputOf({.path = "/bin/sh",
                      .args = {"-c", R"(printf '<%s>' "$0" "$@")", "zero", "a b", "", "*", "$HOME"}}),
            "<zero><a b><><*><$HOME>");
}

TEST(Process, GetsExactlyTheGivenEnvironment) {
  // Nothing of the test's own environment (PATH, HOME, ...) may reach it.
  EXPECT_EQ(outputOf({.path = "/usr/bin/env", .env = {"ORVO_A=1", "ORVO_B=two words"}}),
            "ORVO_A=1\nORVO_B=two words\n");
  // With an empty environment, env has nothing to print.
  EXPECT_EQ(outputOf({.path = "/usr/bin/env", .env = {}}), "");
}

TEST(Process, RunsInTheGivenDirectory) {
  // canonical resolves symlinks, so the text printed by pwd can match exactly.
  auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path());
  EXPECT_EQ(outputOf({.path = "/bin/pwd", .workDir = dir.string()}), dir.string() + "\n");
}

TEST(Process, InheritsNoDescriptorButItsStandardStreams) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  // F_DUPFD copies to the lowest free descriptor at or above 200, also without close-on-exec.
  int high = ::fcntl(leaked, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  std::string script =
      "for n in " + std::to_string(leaked) + " " + std::to_string(high) +
      "; do [ -e /proc/self/fd/$n ] && echo leaked $n; done; readlink /proc/self/fd/0; echo done";
  std::string out = outputOf({.path = "/bin/sh", .args = {"-c", script}});
  ::close(leaked);
  ::close(high);
  // No "leaked" lines may appear, and the child's stdin is /dev/null.
  EXPECT_EQ(out, "/dev/null\ndone\n");
}

TEST(Process, ReportsExitCodesAndTheirTexts) {
  struct Case {
    std::string script;
    int code;
    std::string error;
  } cases[] = {
      {"exit 0", 0, ""},
      {"exit 23", 23, "exit status 23"},
      {"kill -TERM $$", -1, "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto p = start({.path = "/bin/sh", .args = {"-c", c.script}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Wait(), c.code) << c.script;
    EXPECT_EQ(p->ExitError(), c.error) << c.script;
    p->Kill();  // after the end: nothing to signal, nothing breaks
  }
}

TEST(Process, KillTakesDownTheWholeGroupAndClosesTheOutput) {
  // The shell's own child holds the output pipe too; only a group kill lets
  // a reader see the end of the stream.
  auto p = start({.path = "/bin/sh", .args = {"-c", "sleep 1000 & echo up; wait"}});
  ASSERT_TRUE(p);
  // The child leads its own process group, which is what Kill signals.
  EXPECT_EQ(::getpgid(p->Pid()), p->Pid());
  auto out = p->TakeStdout();
  char buf[8];
  auto got = out->Read(buf, sizeof buf);
  ASSERT_TRUE(got && *got > 0);
  p->Kill();
  // A killed group reports -1 and "signal: killed".
  EXPECT_EQ(p->Wait(), -1);
  EXPECT_EQ(p->ExitError(), "signal: killed");
  EXPECT_EQ(readAll(*out), "");  // end of stream, not a hang
}

TEST(Process, LeftoversOfAnEndedChildAreTakenDown) {
  auto p = start({.path = "/bin/sh", .args = {"-c", "sleep 1000 & exit 3"}});
  ASSERT_TRUE(p);
  auto out = p->TakeStdout();
  // The shell exits with 3 while its background sleep still holds the pipe. The empty read
  // returning proves that leftover was taken down too.
  EXPECT_EQ(p->Wait(), 3);
  EXPECT_EQ(readAll(*out), "");
}

TEST(Process, StreamsCanBeTakenOnce) {
  auto p = start({.path = "/bin/true"});
  ASSERT_TRUE(p);
  EXPECT_NE(p->TakeStdout(), nullptr);
  // A stream can be taken only once; the second call returns nullptr. Stdout and stderr are taken
  // independently.
  EXPECT_EQ(p->TakeStdout(), nullptr);
  EXPECT_NE(p->TakeStderr(), nullptr);
  EXPECT_EQ(p->Wait(), 0);
}

TEST(Process, MissingExecutableIsAnError) {
  auto p = StartProcess({.path = "/nonexistent/xray", .args = {"run"}});
  ASSERT_FALSE(p.has_value());
  // The start error names the path followed by the errno text.
  EXPECT_EQ(p.error().message(), "fork/exec /nonexistent/xray: no such file or directory");
}

TEST(Process, MissingWorkingDirectoryIsAnError) {
  auto p = StartProcess({.path = "/bin/true", .workDir = "/nonexistent-dir"});
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().message().find("no such file or directory"), std::string::npos) << p.error().message();
}

}  // namespace
}  // namespace orvo::platform
