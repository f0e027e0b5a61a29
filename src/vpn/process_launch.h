// Launching an engine and feeding its output into the log.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "applog/app_logger.h"
#include "core/context.h"
#include "core/error.h"
#include "platform/process.h"

namespace orvo::vpn {

// Lines up to this size are logged; a longer one ends the logging of its
// stream (the buffer starts at kPumpInitialBuffer and grows on demand).
inline constexpr size_t kPumpInitialBuffer = 64 * 1024;
inline constexpr size_t kPumpMaxLine = 1024 * 1024;

struct SpawnedProcess {
  std::shared_ptr<platform::Process> proc;
  // Cancelled once both readers have reached the end of their streams, so
  // everything the engine printed is in the log.
  Context outputDone;
};

// Starts `path` with `args` in `dir` with exactly `env`, logs
// "process_started", and starts two readers that copy its output lines into
// `category` labelled "<tag>.out" and "<tag>.err". Waiting for its end is
// the caller's business. Start failures are returned unchanged and not
// logged.
Result<SpawnedProcess> spawnProcess(const applog::AppLogger& log, const std::string& category,
                                    const std::string& tag, const std::string& path, const std::string& dir,
                                    const std::vector<std::string>& args,
                                    const std::vector<std::string>& env);

// Reads `stream` to its end, storing each non-blank line as "[label] line"
// under `category` at the level DetectRawLevel gives. A line over
// kPumpMaxLine or a read error logs "pump_reader_failed"; after an over-long
// line the rest of the stream is drained unlogged, so the engine never
// writes into a closed pipe. Closes the stream.
void pumpReader(const applog::AppLogger& log, const std::string& category, const std::string& label,
                std::unique_ptr<platform::ReadStream> stream);

}  // namespace orvo::vpn
