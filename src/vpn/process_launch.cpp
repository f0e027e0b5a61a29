/*
 * Starts an engine process and copies its output into the application log line by line.
 * spawnProcess launches the program and detaches two reader threads, one per pipe, each running
 * pumpReader; a shared counter cancels the returned outputDone context when the second reader
 * finishes. pumpReader splits its stream into lines in a buffer that grows on demand and hands
 * each to logLine, which trims line endings, skips blank lines and prefixes the label.
 */
#include "vpn/process_launch.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/strings.h"

namespace orvo::vpn {
namespace {

void logLine(const applog::AppLogger& log, const std::string& category, const std::string& label,
             std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // When HasBuffer is false nothing is formatted or stored.
  if (IsBlank(line) || !log.HasBuffer()) return;
  std::string text;
  text.reserve(label.size() + line.size() + 3);
  text += '[';
  text += label;
  text += "] ";
  text += line;
  log.AppendRaw(category, applog::DetectRawLevel(line), text);
}

}  // namespace

void pumpReader(const applog::AppLogger& log, const std::string& category, const std::string& label,
                std::unique_ptr<platform::ReadStream> stream) {
  if (!stream) return;
  // Invariant: bytes in [start, end) are the unfinished line, and bytes before start are already
  // logged.
  std::vector<char> buf(kPumpInitialBuffer);
  size_t start = 0;  // first byte of the pending line
  size_t end = 0;    // one past the last byte read
  std::string failure;
  bool tooLong = false;

  for (;;) {
    // The buffer is full: e.g. with 64 KiB and start at 60000, the 5536 pending bytes move to the
    // front; only a pending line that fills the buffer makes it double, up to kPumpMaxLine + 1.
    if (end == buf.size()) {
      // Make room: drop consumed bytes first, grow only when the pending
      // line itself fills the buffer.
      if (start > 0) {
        std::memmove(buf.data(), buf.data() + start, end - start);
        end -= start;
        start = 0;
      } else if (buf.size() < kPumpMaxLine + 1) {
        buf.resize(std::min(buf.size() * 2, kPumpMaxLine + 1));
      }
    }
    auto got = stream->Read(buf.data() + end, buf.size() - end);
    if (!got) {
      failure = got.error().message();
      break;
    }
    // At end of stream a last line without a newline is still logged.
    if (*got == 0) {
      if (end > start) logLine(log, category, label, std::string_view(buf.data() + start, end - start));
      break;
    }
    // Only the newly read bytes are searched for a newline; earlier ones were already scanned.
    size_t scanFrom = end;
    end += *got;
    for (;;) {
      auto* nl = static_cast<char*>(std::memchr(buf.data() + scanFrom, '\n', end - scanFrom));
      if (!nl) break;
      size_t lineEnd = static_cast<size_t>(nl - buf.data());
      logLine(log, category, label, std::string_view(buf.data() + start, lineEnd - start));
      start = lineEnd + 1;
      scanFrom = start;
    }
    // Once everything read is logged the buffer restarts at the front, so no move is needed later.
    if (start == end) start = end = 0;
    // Capping the buffer at kPumpMaxLine + 1 bytes means this check fires before a pending line
    // could fill it with nowhere left to grow.
    if (end - start > kPumpMaxLine) {
      tooLong = true;
      failure = fmt::format("line longer than {} bytes", kPumpMaxLine);
      break;
    }
  }

  if (!failure.empty()) log.Warn("vpn", "pump_reader_failed", "tag=" + label + " " + failure);
  if (tooLong) {
    // Keep the pipe open and empty until the engine closes it: a closed
    // pipe would kill the engine at its next write.
    while (true) {
      auto got = stream->Read(buf.data(), buf.size());
      if (!got || *got == 0) break;
    }
  }
  stream->Close();
}

Result<SpawnedProcess> spawnProcess(const applog::AppLogger& log, const std::string& category,
                                    const std::string& tag, const std::string& path, const std::string& dir,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  auto started = platform::StartProcess({.path = path, .args = args, .workDir = dir, .env = env});
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<platform::Process> proc = std::move(*started);
  log.Info("vpn", "process_started", fmt::format("tag={} pid={}", tag, proc->Pid()));
  // outputDone starts live and is cancelled only by the last reader to finish.
  Context outputDone = Context::Background().WithCancel();
  auto remaining = std::make_shared<std::atomic<int>>(2);
  auto reader = [log, category, outputDone, remaining](std::string label,
                                                       std::unique_ptr<platform::ReadStream> stream) {
    pumpReader(log, category, label, std::move(stream));
    // fetch_sub returns the previous value, so the reader that sees 1 is the second to finish.
    if (remaining->fetch_sub(1) == 1) outputDone.Cancel();
  };
  // The readers are detached and capture logger, counter and context by value, so they can outlive
  // this call.
  std::thread(reader, tag + ".out", proc->TakeStdout()).detach();
  std::thread(reader, tag + ".err", proc->TakeStderr()).detach();
  return SpawnedProcess{std::move(proc), outputDone};
}

}  // namespace orvo::vpn
