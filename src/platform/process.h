// Child processes for the engines: exact command line, working directory and
// environment, output and error streams on pipes, nothing else inherited,
// immediate forced termination, and the exit code from one waiter.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvo::platform {

// The read end of a child's output pipe. One reader owns it.
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  // Up to n bytes into buf; 0 at the end of the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Idempotent; also done by the destructor.
  virtual void Close() = 0;
};

struct ProcessSpec {
  std::string path{};               // executable, used as given (no PATH search)
  std::vector<std::string> args{};  // arguments after the program name
  std::string workDir{};            // empty: the caller's
  std::vector<std::string> env{};   // exactly this environment ("NAME=value")
};

class Process {
 public:
  virtual ~Process() = default;

  virtual int Pid() const = 0;

  // The output and error streams; each can be taken once (then null).
  virtual std::unique_ptr<ReadStream> TakeStdout() = 0;
  virtual std::unique_ptr<ReadStream> TakeStderr() = 0;

  // Terminates the child and everything it started, at once, without a
  // graceful request. Does not wait. Harmless after the child has ended.
  virtual void Kill() = 0;

  // Blocks until the child has ended and collects it. Only one thread may
  // wait. Returns the exit code, or -1 when it ended on a signal.
  virtual int Wait() = 0;

  // After Wait: what it returned; before: -1.
  virtual int ExitCode() const = 0;

  // After Wait: empty for a clean exit, else "exit status N" or
  // "signal: killed" (the signal's name).
  virtual std::string ExitError() const = 0;
};

// Starts the child; errors are the system's (e.g. a missing executable).
Result<std::unique_ptr<Process>> StartProcess(const ProcessSpec& launch);

// The current process environment as "NAME=value" entries.
std::vector<std::string> CurrentEnvironment();

}  // namespace orvo::platform
