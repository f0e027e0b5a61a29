// Reading structured records back out of the in-memory application log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "applog/app_logger.h"

namespace orvo::testsupport {

// Messages of "app" entries logged as "<source> <event>" (any level).
std::vector<std::string> LogEvents(const applog::AppLogger& log, std::string_view source,
                                   std::string_view event);
bool HasLogEvent(const applog::AppLogger& log, std::string_view source, std::string_view event);

}  // namespace orvo::testsupport
