/*
 * Routes log messages to registered targets, which write them to the system log or to the SDK
 * console. QORLog keeps a list of targets, each paired with the LoggingType destinations it
 * accepts. configure installs the system target for the log destination, add registers further
 * targets, and deliver hands a message to every target whose type contains the message's
 * destination. Callers read the list through a copy taken under the mutex, so targets run parseLog
 * and flush with no lock held. A process-wide atomic flag, read and set through two free
 * functions, sits apart from the list.
 */
#include "Analytics/QORLog.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>

#include "Analytics/Analytics.h"
#include "Core/SDKLog.h"
#include "Platform/Support/OSLog.h"

namespace qor {

namespace {

// Atomic because it may be set and read from different threads with no lock.
std::atomic<bool> deliveryEnabled{false};

const platform::OSLog& systemLogObject(LoggingType::LogDestination destination) {
    // Made once, on first use, and never destroyed: any thread may log until the process ends.
    static const auto* logObject = new platform::OSLog{"Lumatix", "Log"};
    static const auto* metricsObject = new platform::OSLog{"Lumatix", "Metrics"};
    static const auto* historyObject = new platform::OSLog{"Lumatix", "History"};
    // Each destination has its own log category; the return after the switch only covers a value
    // outside the enumerators.
    switch (destination) {
        case LoggingType::LogDestination::log:
            return *logObject;
        case LoggingType::LogDestination::metric:
            return *metricsObject;
        case LoggingType::LogDestination::history:
            return *historyObject;
    }
    return *logObject;
}

platform::OSLogType systemLogLevel(LogFilterKind kind) {
    // A warning is filed below debug messages: the system log's debug level is the lower one.
    switch (kind) {
        case LogFilterKind::error:
            return platform::OSLogType::error;
        case LogFilterKind::warning:
            return platform::OSLogType::debug;
        case LogFilterKind::debug:
            return platform::OSLogType::info;
    }
    return platform::OSLogType::info;
}

}  // namespace

std::optional<LogFilterKind> logFilterKindFromRawValue(int rawValue) {
    // Accepts only raw values 0 through 2, so -1 or 3 gives nothing rather than a value outside
    // the enumerators.
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<LogFilterKind>(rawValue);
}

std::optional<MetricType> metricTypeFromRawValue(int rawValue) {
    // Only 0 and 1 map to a metric type; any other value gives nothing.
    if (rawValue < 0 || rawValue > 1) return std::nullopt;
    return static_cast<MetricType>(rawValue);
}

bool LoggingType::contains(LogDestination destination) const {
    return std::find(allTypes.begin(), allTypes.end(), destination) != allTypes.end();
}

std::string logLevelWord(LogFilterKind kind) {
    switch (kind) {
        case LogFilterKind::error:
            return "ERROR";
        case LogFilterKind::warning:
            return "WARNING";
        case LogFilterKind::debug:
            return "DEBUG";
    }
    return "DEBUG";
}

std::string logLocationText(const LogMessage& log) {
    const auto function = log.function();
    const auto line = log.line();
    if (!function || !line) return {};
    return " - " + *function + ":" + std::to_string(*line);
}

void SystemTarget::parseLog(const LogMessage& log) {
    const std::string level = logLevelWord(log.kind());
    const std::string location = logLocationText(log);
    const std::string message = log.message();
    platform::osLog(systemLogObject(log.logType()), systemLogLevel(log.kind()),
                    "[Lumatix %{public}@ %{public}@]\n%{public}@\n", {level, location, message});
}

void ConsoleTarget::parseLog(const LogMessage& log) {
    const auto message = log.message();
    sdkLog("[", logLevelWord(log.kind()), logLocationText(log), "]\n", platform::MultiLineText{message}, "\n");
}

std::string LogTargetError::localizedDescription() const {
    return "The operation couldn\xE2\x80\x99t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

LogTargetError::LogTargetError() : text_(localizedDescription()) {}

LogFilterKind QORLog::filterKind() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return filterKind_;
}

void QORLog::setFilterKind(LogFilterKind kind) {
    std::lock_guard<std::mutex> guard(mutex_);
    filterKind_ = kind;
}

void QORLog::configure(const std::shared_ptr<Analytics>& analytics) {
    setAnalytics(analytics);
    Analytics::setSharedAnalytics(analytics);
    // On a second configure a SystemTarget is already registered, so add throws and the error is
    // swallowed, which leaves the first target in place.
    try {
        add(std::make_shared<SystemTarget>(), LoggingType({LoggingType::LogDestination::log}));
    } catch (const LogTargetError&) {
        // Configured before: the system target is already in place.
    }
}

void QORLog::add(std::shared_ptr<LogTarget> target, const LoggingType& type) {
    if (!target) return;
    std::lock_guard<std::mutex> guard(mutex_);
    const LogTarget& added = *target;
    // Targets are compared by dynamic type, so only one target of each concrete class can be
    // registered, whatever destinations it asks for.
    const auto& newType = typeid(added);
    for (const auto& [registeredType, registered] : loggingMediator_) {
        const LogTarget& existing = *registered;
        if (typeid(existing) == newType) throw LogTargetError();
    }
    // A target of a new class takes the slot of the one registered for an equal LoggingType, or is
    // appended; a second class registered for {log} would take the system target's slot.
    for (auto& entry : loggingMediator_) {
        if (entry.first == type) {
            entry.second = std::move(target);
            return;
        }
    }
    loggingMediator_.emplace_back(type, std::move(target));
}

std::vector<std::pair<LoggingType, std::shared_ptr<LogTarget>>> QORLog::targets() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy so callers can call into targets after the lock is released.
    return loggingMediator_;
}

void QORLog::flush() {
    for (const auto& entry : targets()) entry.second->flush();
}

void QORLog::deliver(const LogMessage& log) const {
    const auto destination = log.logType();
    for (const auto& [type, target] : targets()) {
        // A target registered for several destinations receives each message whose destination is
        // among them.
        if (type.contains(destination)) target->parseLog(log);
    }
}

bool logDeliveryEnabled() { return deliveryEnabled.load(); }
void setLogDeliveryEnabled(bool enabled) { deliveryEnabled.store(enabled); }

}  // namespace qor
