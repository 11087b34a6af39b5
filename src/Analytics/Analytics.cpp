/*
 * Runs the analytics client: make builds an instance, and only then does initialise fill its
 * store, storage and plugin timeline, since the storage and the startup plugins need
 * shared_from_this and weak_from_this. Each public event call converts its dictionary to JSON and
 * updates the user state in the store where the call changes it. processNew then stamps ids and
 * time from that state, and runStages pushes the event through the before, enrichment, destination
 * and after stages of one timeline snapshot. Log, metric and history messages go to the QORLog
 * plugins on the timeline, and internal errors are translated, handed to the host's handler and
 * logged through the shared analytics.
 */
#include "Analytics/Analytics.h"

#include "Analytics/StartupPlugins.h"

#include "Analytics/AnalyticsError.h"
#include "Analytics/Plugins/DeviceToken.h"
#include "Analytics/State/System.h"
#include "Analytics/State/UserInfo.h"
#include "Analytics/Storage/Storage.h"
#include "Core/Helpers/SharedSlot.h"
#include "Core/ISO8601Formatter.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Support/FatalError.h"

namespace qor {

namespace {

// True while this thread runs the host's error handler. A failure that the handler's own work
// meets (it records an event and the storage cannot be written) is logged but not handed back
// to it: otherwise each failure would call the handler one level deeper until the stack ran out.
thread_local bool insideErrorHandler = false;

// Runs the host's error handler with the flag above set; cleared again even when it throws.
void runErrorHandler(const std::function<void(std::exception_ptr)>& handler, const std::exception_ptr& error) {
    // Sets the flag on entry and clears it on exit, so a throwing handler cannot leave it set.
    // Clearing it, rather than restoring an old value, is enough because reportInternalError never
    // enters the handler while the flag is already set. Copying is deleted so that the guard lives
    // exactly as long as this call.
    struct Inside {
        Inside() { insideErrorHandler = true; }
        ~Inside() { insideErrorHandler = false; }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
    } inside;
    handler(error);
}

SharedSlot<Analytics>& sharedSlot() {
    // Allocated once and never deleted, so the slot stays usable by anything that reaches it
    // during static destruction at exit.
    static auto* slot = new SharedSlot<Analytics>("Analytics");
    return *slot;
}

}  // namespace

// MARK: Instance

Analytics::Analytics(platform::ConstructionKey<Analytics>, std::shared_ptr<Configuration> configuration)
    : initialConfiguration_(std::move(configuration)) {}

Analytics::~Analytics() = default;

// Construction and initialise are two steps because initialise hands out shared_from_this and
// weak_from_this. Those only work once a shared_ptr owns the object; inside the constructor they
// would throw or come back empty.
std::shared_ptr<Analytics> Analytics::make(std::shared_ptr<Configuration> configuration) {
    auto analytics = std::make_shared<Analytics>(platform::ConstructionKey<Analytics>{}, std::move(configuration));
    analytics->initialise();
    return analytics;
}

void Analytics::initialise() {
    const auto configuration = initialConfiguration_;
    // Order matters: the storage is made with the store, both default states read the storage, and
    // the plugins are installed last so they configure against a filled store. The storage gets
    // only a weak pointer back, so it does not keep the client alive.
    store_ = Store::make();
    storage_ = Storage::make(configuration->values().writeKey, store_);
    timeline_ = std::make_shared<Timeline>();
    store_->provide(System::defaultState(configuration, *storage_));
    store_->provide(UserInfo::defaultState(*storage_));
    storage_->setAnalytics(weak_from_this());
    installStartupPlugins();
}

void Analytics::installStartupPlugins() {
    // The logging plugin comes first, so every plugin after it can already log.
    auto logger = std::make_shared<QORLog>(LogFilterKind::debug);
    // Configured before it joins the timeline, as add does below, so the logger knows its client
    // before it sees anything.
    logger->configure(shared_from_this());
    timeline()->add(logger);
    installDeliveryPlugins(*this);
}

std::shared_ptr<Analytics> Analytics::sharedInstance() { return sharedSlot().get(); }

void Analytics::setSharedInstance(std::shared_ptr<Analytics> analytics) { sharedSlot().set(std::move(analytics)); }

std::shared_ptr<Analytics> Analytics::sharedAnalytics() {
    return std::dynamic_pointer_cast<Analytics>(sharedLogDispatcher());
}

// Registration goes through a weak pointer, so being the shared analytics does not keep this
// instance alive. sharedAnalytics casts the dispatcher back and gives null when it is not an
// Analytics.
void Analytics::setSharedAnalytics(const std::shared_ptr<Analytics>& analytics) {
    setSharedLogDispatcher(std::weak_ptr<LogDispatcher>(std::static_pointer_cast<LogDispatcher>(analytics)));
}

std::shared_ptr<Configuration> Analytics::configuration() const {
    auto system = store_->currentState<System>();
    // initialise always provides a System state; without one there is no configuration to return,
    // so the process stops.
    if (!system) platform::fatalError("Analytics has no System state: its configuration is unknown.");
    return system->configuration;
}

std::shared_ptr<Timeline> Analytics::timeline() const {
    // Each caller gets its own shared_ptr copy, so a timeline that setTimeline swaps out stays
    // alive while a caller still uses it.
    std::lock_guard<std::mutex> guard(timelineMutex_);
    return timeline_;
}

void Analytics::setTimeline(std::shared_ptr<Timeline> timeline) {
    // A null timeline is ignored, so once initialise has set one, timeline() never returns null.
    if (!timeline) return;
    std::lock_guard<std::mutex> guard(timelineMutex_);
    timeline_ = std::move(timeline);
}

bool Analytics::enabled() const {
    auto system = store_->currentState<System>();
    // Reports disabled when no System state is present.
    return system ? system->enabled : false;
}

void Analytics::setEnabled(bool enabled) { store_->dispatch(System::ToggleEnabledAction{enabled}); }

std::optional<Settings> Analytics::settings() const {
    auto system = store_->currentState<System>();
    if (!system) return std::nullopt;
    return std::move(system->settings);
}

void Analytics::manuallyEnableDestination(const DestinationPlugin& plugin) {
    store_->dispatch(System::AddDestinationToSettingsAction{plugin.key()});
}

// MARK: Processing

template <class E>
void Analytics::runStages(E event) {
    // Takes one snapshot, so every stage of this event runs on the same timeline even if
    // setTimeline swaps it meanwhile.
    const auto stages = timeline();
    auto before = stages->runStage<E>(PluginType::before, std::optional<E>(std::move(event)));
    auto enriched = stages->runStage<E>(PluginType::enrichment, std::move(before));
    // With no plugin after the destinations, nobody sees the event again: the destinations
    // may have it instead of a copy.
    if (stages->mediator(PluginType::after).empty()) {
        // An event dropped by the earlier stages, empty after enrichment, reaches no destination.
        if (enriched) stages->mediator(PluginType::destination).runToEnd(AnyRawEvent(std::move(*enriched)));
        return;
    }
    // The destination stage works on a copy: the after stage sees the enrichment output.
    stages->runStage<E>(PluginType::destination, enriched);
    stages->runStage<E>(PluginType::after, std::move(enriched));
}

template <class E>
void Analytics::processNew(E event) {
    // Only this path stamps events. process below runs events through the stages unstamped, and
    // unlike this path it returns at once while the client is disabled.
    applyRawEventData(event);
    runStages<E>(std::move(event));
}

void Analytics::process(AnyRawEvent event) {
    if (!enabled()) return;
    // Each alternative of AnyRawEvent dispatches to its own runStages instantiation from the
    // explicit list at the end of the file.
    std::visit([this](auto&& typed) { runStages(std::move(typed)); }, std::move(event));
}

void Analytics::applyRawEventData(RawEvent& event) const {
    // The two ids only: the traits stay in the store.
    const bool found = store_
                           ->withState<UserInfo>([&event](const UserInfo& info) {
                               // The store's ids replace whatever the event was built with. That
                               // is why identify and alias update the store before processing.
                               event.anonymousId = info.anonymousId;
                               event.userId = info.userId;
                               return true;
                           })
                           .has_value();
    // withState yields nothing when there is no UserInfo state; the event then keeps every field
    // it came with, not just the ids.
    if (!found) return;
    // Each event gets a fresh message id and the current time, and its integrations and metadata
    // are reset to an empty object and empty metadata, whatever the caller set.
    event.messageId = platform::UUID::make().uuidString();
    event.timestamp = sharedISO8601Formatter().string(platform::Date::now());
    event.integrations = JSON(JSON::Object());
    event._metadata = DestinationMetadata{};
}

// MARK: Errors

void Analytics::reportInternalError(std::exception_ptr error, bool /*fatal*/) {
    // Translating first lets both the handler and the log see AnalyticsError codes rather than raw
    // stream or JSON errors.
    const auto translated = translate(error);
    // A failure raised while the handler runs on this thread is only logged, not handed back to
    // the handler.
    if (!insideErrorHandler) {
        if (const auto handler = configuration()->values().errorHandler) runErrorHandler(handler, translated);
    }
    const std::string message = "An internal error occurred: " + describeError(translated);
    // The log goes through the shared analytics, not through this instance, so with none
    // registered the error reaches only the handler.
    if (auto shared = sharedAnalytics()) {
        shared->dispatchLog(message, LogFilterKind::error, "reportInternalError(_:fatal:)", 67);
    }
}

void Analytics::reportInternalErrorWithoutInstance(std::exception_ptr error, bool /*fatal*/) {
    // Without an instance there is no configuration and so no handler. The error is only logged,
    // and only when a shared analytics exists.
    const auto translated = translate(error);
    const std::string message = "An internal error occurred: " + describeError(translated);
    if (auto shared = sharedAnalytics()) {
        shared->dispatchLog(message, LogFilterKind::error, "reportInternalError(_:fatal:)", 77);
    }
}

// MARK: Event API

std::optional<JSON> Analytics::convertDictionary(const std::optional<platform::AnyDictionary>& dictionary) {
    // No dictionary gives no JSON. A dictionary that fails to convert is reported and becomes
    // nullopt, so the event is still sent, just without its properties or traits.
    if (!dictionary) return std::nullopt;
    try {
        return JSON(JSON::jsonDictionary(*dictionary));
    } catch (...) {
        reportInternalError(std::current_exception(), true);
        return std::nullopt;
    }
}

void Analytics::trackEvent(const std::string& name, std::optional<JSON> properties) {
    processNew(TrackEvent(name, std::move(properties)));
}

void Analytics::track(const std::string& name) { trackEvent(name, std::nullopt); }

void Analytics::track(const std::string& name, const platform::AnyDictionary& properties) {
    trackEvent(name, convertDictionary(properties));
}

void Analytics::track(const std::string& name, const std::optional<platform::AnyDictionary>& properties) {
    trackEvent(name, convertDictionary(properties));
}

void Analytics::identifyEvent(const std::string& userId, std::optional<JSON> traits) {
    // The store is updated before processNew so that the userId stamped from the store is the one
    // just given.
    store_->dispatch(UserInfo::SetUserIdAndTraitsAction{userId, traits});
    processNew(IdentifyEvent(userId, std::move(traits)));
}

void Analytics::identifyTraitsEvent(std::optional<JSON> traits) {
    // The event is built without a userId; stamping then fills in the one already held in the
    // store.
    store_->dispatch(UserInfo::SetTraitsAction{traits});
    processNew(IdentifyEvent(std::nullopt, std::move(traits)));
}

void Analytics::identify(const std::string& userId) {
    store_->dispatch(UserInfo::SetUserIdAction{userId});
    processNew(IdentifyEvent(userId, std::nullopt));
}

void Analytics::identify(const std::string& userId, const platform::AnyDictionary& traits) {
    identify(userId, std::optional<platform::AnyDictionary>(traits));
}

void Analytics::identify(const std::string& userId, const std::optional<platform::AnyDictionary>& traits) {
    // Unlike the other dictionary forms, traits that do not convert stop the whole call.
    std::optional<JSON> json;
    if (traits) {
        try {
            json = JSON::fromAny(*traits);
        } catch (...) {
            reportInternalError(std::current_exception(), true);
            return;
        }
    }
    identifyEvent(userId, std::move(json));
}

void Analytics::screenEvent(const std::string& title, const std::optional<std::string>& category,
                            std::optional<JSON> properties) {
    processNew(ScreenEvent(title, category, std::move(properties)));
}

void Analytics::screen(const std::string& title, const std::optional<std::string>& category) {
    screenEvent(title, category, std::nullopt);
}

void Analytics::screen(const std::string& title, const std::optional<std::string>& category,
                       const platform::AnyDictionary& properties) {
    screenEvent(title, category, convertDictionary(properties));
}

void Analytics::screen(const std::string& title, const std::optional<std::string>& category,
                       const std::optional<platform::AnyDictionary>& properties) {
    screenEvent(title, category, convertDictionary(properties));
}

void Analytics::groupEvent(const std::string& groupId, std::optional<JSON> traits) {
    processNew(GroupEvent(groupId, std::move(traits)));
}

void Analytics::group(const std::string& groupId) { groupEvent(groupId, std::nullopt); }

void Analytics::group(const std::string& groupId, const platform::AnyDictionary& traits) {
    groupEvent(groupId, convertDictionary(traits));
}

void Analytics::group(const std::string& groupId, const std::optional<platform::AnyDictionary>& traits) {
    groupEvent(groupId, convertDictionary(traits));
}

void Analytics::alias(const std::string& newId) {
    // As with identify, the store takes the new id first, so the stamped userId is newId;
    // previousId is not set here.
    store_->dispatch(UserInfo::SetUserIdAction{newId});
    processNew(AliasEvent(newId));
}

void Analytics::setDeviceToken(const std::string& token) {
    // An existing DeviceToken plugin is reused, so repeated calls update one token rather than
    // adding more plugins.
    if (auto existing = find<DeviceToken>()) {
        existing->setToken(token);
        return;
    }
    auto plugin = std::make_shared<DeviceToken>();
    // The token and the weak back pointer are set before add puts the plugin on the timeline.
    plugin->setToken(token);
    plugin->setAnalytics(weak_from_this());
    add(plugin);
}

// MARK: Plugins

std::shared_ptr<Plugin> Analytics::add(const std::shared_ptr<Plugin>& plugin) {
    // A null plugin is returned as it is, without touching the timeline.
    if (!plugin) return plugin;
    // Configured before it joins the timeline, so the plugin knows its client before any event
    // reaches it.
    plugin->configure(shared_from_this());
    timeline()->add(plugin);
    return plugin;
}

void Analytics::remove(const std::shared_ptr<Plugin>& plugin) { timeline()->remove(plugin); }

std::shared_ptr<DestinationPlugin> Analytics::find(const std::string& key) const { return timeline()->find(key); }

void Analytics::apply(const std::function<void(const std::shared_ptr<Plugin>&)>& closure) const {
    timeline()->apply(closure);
}

// MARK: Logging

void Analytics::deliverToLogPlugins(const LogMessage& message, bool useFilterKind) const {
    apply([&](const std::shared_ptr<Plugin>& plugin) {
        auto logger = std::dynamic_pointer_cast<QORLog>(plugin);
        // Only QORLog plugins receive messages; every other plugin is skipped.
        if (!logger) return;
        if (useFilterKind) {
            // The message takes this plugin's own kind.
            LogFactory::GenericLog generic = dynamic_cast<const LogFactory::GenericLog&>(message);
            generic.kindValue = logger->filterKind();
            logger->deliver(generic);
        } else {
            logger->deliver(message);
        }
    });
}

void Analytics::dispatchLog(const std::string& message, std::optional<LogFilterKind> kind, const std::string& function,
                            int line) {
    LogFactory::GenericLog log;
    // A missing kind is stored as debug but then replaced for each logger, because
    // deliverToLogPlugins is told to use each logger's filter kind.
    log.kindValue = kind.value_or(LogFilterKind::debug);
    log.messageValue = message;
    log.functionValue = function;
    log.lineValue = line;
    deliverToLogPlugins(log, !kind.has_value());
}

void Analytics::dispatchLog(const std::string& message, LogFilterKind kind, const std::string& function, int line) {
    dispatchLog(message, std::optional<LogFilterKind>(kind), function, line);
}

void Analytics::log(const std::string& message, std::optional<LogFilterKind> kind, const std::string& function,
                    int line) {
    // log is gated by logDeliveryEnabled; dispatchLog, which internal error reports use, is not
    // gated.
    if (!logDeliveryEnabled()) return;
    dispatchLog(message, kind, function, line);
}

void Analytics::metric(MetricType type, const std::string& name, double value,
                       const std::optional<std::vector<std::string>>& /*tags*/) {
    if (!logDeliveryEnabled()) return;
    LogFactory::MetricLog log;
    // Every type other than counter is titled Gauge.
    log.titleValue = type == MetricType::counter ? "Counter" : "Gauge";
    log.messageValue = name;
    log.value = value;
    deliverToLogPlugins(log, false);
}

void Analytics::history(const AnyRawEvent& event, std::shared_ptr<const void> sender, const std::string& function,
                        int line) {
    if (!logDeliveryEnabled()) return;
    LogFactory::HistoryLog log;
    log.eventValue = event;
    log.functionValue = function;
    log.lineValue = line;
    log.sender = std::move(sender);
    deliverToLogPlugins(log, false);
}

void Analytics::add(std::shared_ptr<LogTarget> target, const LoggingType& type) {
    apply([&](const std::shared_ptr<Plugin>& plugin) {
        auto logger = std::dynamic_pointer_cast<QORLog>(plugin);
        if (!logger) return;
        // A LogTargetError from one logger is logged, and the loop goes on to the next logger; any
        // other exception leaves this call.
        try {
            logger->add(target, type);
        } catch (const LogTargetError& error) {
            if (auto shared = sharedAnalytics()) {
                shared->dispatchLog("Could not add target: " + error.localizedDescription(), LogFilterKind::error,
                                    "add(target:type:)", 195);
            }
        }
    });
}

void Analytics::logFlush() {
    apply([](const std::shared_ptr<Plugin>& plugin) {
        if (auto logger = std::dynamic_pointer_cast<QORLog>(plugin)) logger->flush();
    });
}

// runStages is defined only in this file, so each event type needs an explicit instantiation here
// to be usable elsewhere; a new event type needs its own line.
template void Analytics::runStages<TrackEvent>(TrackEvent);
template void Analytics::runStages<IdentifyEvent>(IdentifyEvent);
template void Analytics::runStages<ScreenEvent>(ScreenEvent);
template void Analytics::runStages<GroupEvent>(GroupEvent);
template void Analytics::runStages<AliasEvent>(AliasEvent);

}  // namespace qor
