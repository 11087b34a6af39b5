/*
 * Checks the engine's logging path. dispatchLog writes formatted lines to the system log, while
 * extra LogTargets added with a LoggingType receive only their registered destinations, and only
 * once delivery is enabled. Duplicate target types are refused, ConsoleTarget prints through the
 * debug output, and reportInternalError maps internal exceptions to AnalyticsError codes before
 * the error handler and log see them. Each test gets a fresh app home, a capture of the system log
 * and an engine made with write key "key". setLogDeliveryEnabled is a free switch not tied to the
 * engine, so TearDown turns it off and drains the main queue before the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Analytics/Analytics.h"
#include "Analytics/AnalyticsError.h"
#include "Analytics/EngineTestSupport.h"
#include "Analytics/Storage/OutputFileStream.h"
#include "Core/SDKLogCapture.h"
#include "testing/TestAppHome.h"

namespace qor {
namespace {

using enginetest::drainMainQueue;
using enginetest::SystemLogCapture;
using testing::TestAppHome;

class CollectingTarget : public LogTarget {
public:
    // Appends under the mutex so both vectors grow together; index i of received and of kinds
    // describes the same message.
    void parseLog(const LogMessage& log) override {
        std::lock_guard<std::mutex> guard(mutex_);
        received.push_back(log.logType());
        kinds.push_back(log.kind());
    }
    std::vector<LoggingType::LogDestination> received;
    std::vector<LogFilterKind> kinds;

private:
    std::mutex mutex_;
};

class EngineLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        setLogDeliveryEnabled(false);
        drainMainQueue();
    }
    TestAppHome home;
    SystemLogCapture systemLog;
    // Members initialise in declaration order, so the app home and system-log capture exist before
    // the engine is made.
    std::shared_ptr<Analytics> analytics = Analytics::make(enginetest::configuration("key"));
};

TEST_F(EngineLogTest, SystemLogLinesCarryLevelLocationAndMessage) {
    // The delivery switch is off here, yet dispatchLog still writes to the system log.
    analytics->dispatchLog("hello", LogFilterKind::warning, "f", 3);
    analytics->dispatchLog("bad", LogFilterKind::error, "g", 12);
    analytics->dispatchLog("plain", std::nullopt, "h", 1);

    const auto entries = systemLog.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].subsystem, "Lumatix");
    EXPECT_EQ(entries[0].category, "Log");
    // A warning goes below debug in the system log.
    EXPECT_EQ(entries[0].type, platform::OSLogType::debug);
    // Line format: the bracketed level with function:line, a newline, the text, and a trailing
    // newline.
    EXPECT_EQ(entries[0].message, "[Lumatix WARNING  - f:3]\nhello\n");
    EXPECT_EQ(entries[1].type, platform::OSLogType::error);
    EXPECT_EQ(entries[1].message, "[Lumatix ERROR  - g:12]\nbad\n");
    // Without a kind the plugin's own (debug) applies, written at the info level.
    EXPECT_EQ(entries[2].type, platform::OSLogType::info);
    EXPECT_EQ(entries[2].message, "[Lumatix DEBUG  - h:1]\nplain\n");
}

TEST_F(EngineLogTest, TargetsReceiveOnlyTheDestinationsTheyAreRegisteredFor) {
    auto logAndHistory = std::make_shared<CollectingTarget>();
    analytics->add(logAndHistory,
                   LoggingType({LoggingType::LogDestination::log, LoggingType::LogDestination::history}));

    // Off by default: the public calls deliver nothing.
    analytics->log("quiet");
    analytics->metric(MetricType::counter, "count", 1);
    EXPECT_TRUE(logAndHistory->received.empty());

    // With delivery on, the log and history calls reach the target in order, while the metric is
    // dropped because metric is not among its destinations.
    setLogDeliveryEnabled(true);
    analytics->log("loud", LogFilterKind::debug);
    analytics->metric(MetricType::gauge, "level", 0.5);
    analytics->history(TrackEvent("e", std::nullopt), nullptr);
    EXPECT_EQ(logAndHistory->received, (std::vector<LoggingType::LogDestination>{
                                           LoggingType::LogDestination::log, LoggingType::LogDestination::history}));
    // The metric never reached the system target, which takes log messages only.
    EXPECT_EQ(systemLog.entries().size(), 1u);
    // rfind at 0 checks the prefix: the system target got the debug log line too.
    EXPECT_EQ(systemLog.entries()[0].message.rfind("[Lumatix DEBUG  - ", 0), 0u);
}

TEST_F(EngineLogTest, ASecondTargetOfTheSameTypeIsRefusedAndTheRefusalLogged) {
    // Adding a second SystemTarget to the engine is refused, and the refusal is written to the
    // system log instead of being raised.
    analytics->add(std::make_shared<SystemTarget>(), LoggingType({LoggingType::LogDestination::metric}));
    ASSERT_EQ(systemLog.entries().size(), 1u);
    EXPECT_EQ(systemLog.entries()[0].message,
              "[Lumatix ERROR  - add(target:type:):195]\nCould not add target: The operation couldn\xE2\x80\x99t be "
              "completed. (Target already exists error 2002.)\n");

    // A standalone QORLog raises the same refusal as a LogTargetError carrying its domain and
    // code.
    QORLog logger;
    logger.add(std::make_shared<ConsoleTarget>(), LoggingType({LoggingType::LogDestination::log}));
    try {
        logger.add(std::make_shared<ConsoleTarget>(), LoggingType({LoggingType::LogDestination::history}));
        FAIL() << "a second console target was accepted";
    } catch (const LogTargetError& error) {
        EXPECT_EQ(error.domain, "Target already exists");
        EXPECT_EQ(error.code, 2002);
    }
    // Another type under an equal logging type replaces the one stored there.
    auto collecting = std::make_shared<CollectingTarget>();
    logger.add(collecting, LoggingType({LoggingType::LogDestination::log}));
    // One entry per logging type: the collecting target replaced the console target rather than
    // joining it.
    ASSERT_EQ(logger.targets().size(), 1u);
    EXPECT_EQ(logger.targets()[0].second, collecting);
}

TEST_F(EngineLogTest, TheConsoleTargetPrintsThroughTheDebugPrint) {
    test::SDKLogCapture console;
    ConsoleTarget target;
    // A GenericLog with kind and location prints as "[WARNING - fn:7]"; the MetricLog has neither
    // and prints as "[DEBUG]"; each console line ends with two newlines.
    LogFactory::GenericLog log;
    log.kindValue = LogFilterKind::warning;
    log.messageValue = "text";
    log.functionValue = "fn";
    log.lineValue = 7;
    target.parseLog(log);
    LogFactory::MetricLog metric;  // no location
    metric.messageValue = "m";
    target.parseLog(metric);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"[QORSDK] [WARNING - fn:7]\ntext\n\n", "[QORSDK] [DEBUG]\nm\n\n"}));
}

TEST_F(EngineLogTest, InternalErrorsAreTranslatedHandedToTheHandlerAndLogged) {
    std::vector<std::exception_ptr> handled;
    // The handler collects each error that reaches it.
    analytics->configuration()->modifyValues([&handled](Configuration::Values& values) {
        values.errorHandler = [&handled](std::exception_ptr error) { handled.push_back(error); };
    });
    using StreamError = OutputFileStream::OutputStreamError;
    // A write failure on "/f" becomes storageUnableToWrite, and the path shows in the logged text;
    // the fatal flag does not stop the handler or the log line.
    analytics->reportInternalError(std::make_exception_ptr(StreamError(StreamError::Code::unableToWrite, "/f")), true);
    analytics->reportInternalError(std::make_exception_ptr(JSON::JSONError(JSON::JSONError::Code::unknown)), false);
    // incorrectType maps to jsonUnableToDeserialize and unknown to jsonUnknown, while the
    // runtime_error passes through with no code and describeError yields its message.
    analytics->reportInternalError(std::make_exception_ptr(JSON::JSONError::incorrectType()), false);
    analytics->reportInternalError(std::make_exception_ptr(std::runtime_error("foreign")), false);
    ASSERT_EQ(handled.size(), 4u);

    // Rethrows to read the code; anything other than an AnalyticsError gives nullopt.
    auto codeOf = [](const std::exception_ptr& error) -> std::optional<AnalyticsError::Code> {
        try {
            std::rethrow_exception(error);
        } catch (const AnalyticsError& analyticsError) {
            return analyticsError.code;
        } catch (...) {
            return std::nullopt;
        }
    };
    EXPECT_EQ(codeOf(handled[0]), AnalyticsError::Code::storageUnableToWrite);
    EXPECT_EQ(codeOf(handled[1]), AnalyticsError::Code::jsonUnknown);
    EXPECT_EQ(codeOf(handled[2]), AnalyticsError::Code::jsonUnableToDeserialize);
    EXPECT_FALSE(codeOf(handled[3]).has_value());
    EXPECT_EQ(describeError(handled[3]), "foreign");

    // Each reported error, fatal or not, writes one error line.
    const auto entries = systemLog.messages();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(
        entries[0],
        "[Lumatix ERROR  - reportInternalError(_:fatal:):67]\nAn internal error occurred: storageUnableToWrite(/f)\n");
    EXPECT_EQ(entries[3], "[Lumatix ERROR  - reportInternalError(_:fatal:):67]\nAn internal error occurred: foreign\n");

    // Without an instance: no handler, the log line names line 77.
    Analytics::reportInternalErrorWithoutInstance(std::make_exception_ptr(std::runtime_error("static")), true);
    // The static path does not call the instance's error handler.
    EXPECT_EQ(handled.size(), 4u);
    EXPECT_EQ(systemLog.messages().back(),
              "[Lumatix ERROR  - reportInternalError(_:fatal:):77]\nAn internal error occurred: static\n");
}

}  // namespace
}  // namespace qor
