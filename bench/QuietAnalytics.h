// An analytics instance as start-up makes it, with the real upload destination appending every
// event to the batch file, and no flush of its own: what a program measures is only what it asks.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Analytics/Analytics.h"
#include "testing/MainLoopPump.h"

namespace qor::bench {

inline std::shared_ptr<Analytics> analyticsWithoutFlushes(const std::string& writeKey) {
    auto configuration = Configuration::make(writeKey);
    configuration->modifyValues([](Configuration::Values& values) {
        values.flushAt = 1 << 30;
        values.flushInterval = 3600;
        values.trackApplicationLifecycleEvents = false;
    });
    auto analytics = Analytics::make(configuration);
    testing::pumpMainFor(std::chrono::milliseconds(50));  // the destination takes its policy on the main queue
    return analytics;
}

}  // namespace qor::bench
