#include "AdNetwork/Events/BatchRecorder.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "Analytics/Upload/PostBatchRequest.h"
#include "Core/EncodeToDictionary.h"
#include "Core/SDKLog.h"
#include "Core/TextAroundList.h"
#include "Networking/Client/Session/Session.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Thread.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/JSONSerialization.h"

namespace qor {

namespace {

// Auction events carry "@ios" after their write key whatever the platform, as the servers have
// always received them; analytics batch files carry the running platform's own (platformSuffix).
constexpr const char* kAuctionEventWriteKeySuffix = "@ios";

// An event sits this many containers deep in its envelope: the envelope and its "batch" list.
constexpr std::size_t eventDepthInEnvelope = 2;

// The event's compact JSON text as its envelope carries it, once it is known to read back
// there: an event that would not would take every other event of its envelope with it. The one
// text serves the length check and the upload; the list's length follows from its events'
// (brackets and commas), so no recording encodes the whole list again.
//
// With `sharedContext` (sharedContextText of the context the event was made with) the event's
// context is written from that text and its payload: its own context holds nothing else.
std::optional<std::string> postableText(const Batch& batch, const std::optional<std::string>& sharedContext) {
    // An event whose context is written from the text its recorder made once.
    struct WithSharedContext {
        const Batch& event;
        std::string_view shared;

        void encode(KeyedEncodingContainer& c) const {
            event.encodeWithContext(c, Batch::ContextWithSharedText{shared, event.context.adData});
        }
    };
    try {
        const platform::JSONEncoder encoder;
        std::string text = sharedContext ? encoder.encodeToString(WithSharedContext{batch, *sharedContext})
                                         : encoder.encodeToString(batch);
        return readBackText(std::move(text), eventDepthInEnvelope);
    } catch (const platform::EncodingError& error) {
        platform::writeConsoleLine("Encode Batch Error: ", error.localizedDescription());
    } catch (const platform::JSONSerializationError& error) {
        platform::writeConsoleLine("Encode Batch Error: ", error.localizedDescription());
    }
    return std::nullopt;
}

// The members of a context but the payload, as the encoder postableText uses writes them inside
// every event of that context; nothing when they cannot be written, and then each event is
// encoded whole, to fail as it would.
std::optional<std::string> sharedContextText(const Batch::Context& context) {
    struct SharedMembers {
        const Batch::Context& context;

        void encode(KeyedEncodingContainer& c) const { context.encodeShared(c); }
    };
    try {
        std::string text = platform::JSONEncoder().encodeToString(SharedMembers{context});
        return text.substr(1, text.size() - 2);
    } catch (const platform::EncodingError&) {
        return std::nullopt;
    }
}

// The envelope's text, as the body posted: the record's own members around the events' texts.
// The same bytes as encoding the whole envelope at once, without encoding any event a second
// time, and written once, straight into the body.
platform::Data envelopeBody(const std::string& writeKey, const std::vector<std::string>& events,
                            const std::string& sentAt) {
    BatchRequest shell;
    shell.writeKey = writeKey;
    shell.sentAt = sentAt;
    const auto frame = TextAroundList::of(shell, "batch");
    std::size_t length = frame.opening.size() + frame.closing.size() + events.size();
    for (const auto& event : events) length += event.size();
    platform::Data body;
    body.reserve(length);
    const auto append = [&body](std::string_view text) { body.insert(body.end(), text.begin(), text.end()); };
    append(frame.opening);
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i > 0) append(",");
        append(events[i]);
    }
    append(frame.closing);
    return body;
}

Batch makeEvent(Batch::Context context, BatchType type, std::string writeKey, std::string requestId,
                std::string anonymousId, std::string timestamp) {
    Batch batch;
    batch.anonymousId = std::move(anonymousId);
    batch.name = type;
    batch.requestId = std::move(requestId);
    batch.timestamp = std::move(timestamp);
    batch.type = BatchEventType::track;
    batch.writeKey = std::move(writeKey);
    batch.context = std::move(context);
    return batch;
}

// The innermost burst open on this thread.
thread_local BatchRecorder::Burst* currentBurst = nullptr;

void onMainThread(std::function<void()> block) {
    if (platform::Thread::isMainThread()) {
        block();
    } else {
        platform::RunLoop::main().perform(std::move(block));
    }
}

}  // namespace

std::shared_ptr<BatchRecorder> BatchRecorder::shared() {
    // Never destroyed: uploads in flight at exit still reach it.
    static const auto* instance = new std::shared_ptr<BatchRecorder>(make());
    return *instance;
}

std::shared_ptr<BatchController> BatchController::shared() { return BatchRecorder::shared(); }

std::shared_ptr<BatchRecorder> BatchRecorder::make() { return make(Settings{}, makeBatchContext()); }

std::shared_ptr<BatchRecorder> BatchRecorder::make(Settings settings, Batch::Context context) {
    return std::shared_ptr<BatchRecorder>(new BatchRecorder(settings, std::move(context)));
}

BatchRecorder::BatchRecorder(Settings settings, Batch::Context context)
    : settings_(settings),
      context_(std::move(context)),
      sharedContext_(sharedContextText(context_)),
      queue_(platform::DispatchQueue::serial("batch.upload.qor.io")) {}

Batch BatchRecorder::makeBatch(BatchType type, const std::string& writeKey, const std::string& requestId,
                               const std::string& anonymousId) const {
    return makeEvent(context_, type, writeKey, requestId, anonymousId, batchTimestamp());
}

void BatchRecorder::addBatch(BatchType type, const std::string& writeKey, const std::string& requestId,
                             std::optional<AdData> data, const std::string& anonymousId) {
    Recording recording{type, writeKey + kAuctionEventWriteKeySuffix, requestId, std::move(data), anonymousId, {}};
    Burst* burst = currentBurst;
    while (burst != nullptr && burst->recorder_.get() != this) burst = burst->outer_;
    bool queue = false;
    {
        // Stamped under the lock that fixes its place: a recording queued after another is
        // never stamped before it, whichever threads they come from.
        const std::lock_guard lock(handOverMutex_);
        recording.recordedAt = platform::Date::now();
        handedOver_.push_back(std::move(recording));
        if (!std::exchange(drainDue_, true)) {
            if (burst != nullptr) {
                burst->wakeOwed_ = true;
            } else {
                queue = true;
            }
        }
    }
    if (queue) queueRecording();
}

BatchRecorder::Burst::Burst(std::shared_ptr<BatchRecorder> recorder)
    : recorder_(std::move(recorder)), outer_(currentBurst) {
    currentBurst = this;
}

BatchRecorder::Burst::~Burst() {
    currentBurst = outer_;
    if (wakeOwed_) recorder_->queueRecording();
}

void BatchRecorder::queueRecording() {
    queue_->async([self = shared_from_this()] { self->recordHandedOver(); });
}

void BatchRecorder::recordHandedOver() {
    std::vector<Recording> recordings;
    for (;;) {
        recordings.clear();
        {
            const std::lock_guard lock(handOverMutex_);
            if (handedOver_.empty()) {
                drainDue_ = false;
                return;
            }
            recordings.swap(handedOver_);
        }
        for (auto& recording : recordings) {
            // The context's shared members are written from their text: the event carries them
            // only when there is none.
            Batch batch =
                makeEvent(sharedContext_ ? Batch::Context() : context_, recording.type, std::move(recording.writeKey),
                          std::move(recording.requestId), std::move(recording.anonymousId),
                          platform::localDateTimeString(recording.recordedAt));
            batch.fillBatchAdData(recording.type, std::move(recording.data));
            record(batch);
        }
    }
}

void BatchRecorder::record(const Batch& batch) {
    // An event that cannot be posted would fail every later envelope: it is dropped here.
    auto text = postableText(batch, sharedContext_);
    if (!text) return;
    const std::size_t length = text->size();
    std::optional<PendingEnvelope> postNow;
    bool armTimer = false;
    std::chrono::steady_clock::time_point due;
    {
        const std::lock_guard lock(mutex_);
        // Measured as in its envelope's list, brackets and commas included.
        const std::size_t listed = events_.empty() ? length + 2 : length + 1;
        const bool isLong = length > settings_.threshold;
        if (isLong && !fitsLongShareLocked(listed)) {
            ++longDropped_;
            return;
        }
        if (!fitsBoundLocked(listed, isLong)) {
            ++dropped_;
            return;
        }
        heldBytes_ += listed;
        pendingBytes_ = events_.empty() ? listed : pendingBytes_ + listed;
        if (isLong) {
            longHeld_ += listed;
            pendingLongBytes_ += listed;
        }
        latestWriteKey_ = batch.writeKey;
        latestSentAt_ = batch.timestamp;  // the event's own stamp: both are "now", to the second
        events_.push_back(std::move(*text));
        due_ = due = std::chrono::steady_clock::now() + settings_.delay;
        if (pendingBytes_ >= settings_.threshold) {
            postNow = takePendingLocked();
        } else if (!timerArmed_) {
            timerArmed_ = armTimer = true;
        }
    }
    if (postNow) post(std::move(*postNow));
    if (armTimer) {
        onMainThread([weak = weak_from_this(), due] {
            if (const auto self = weak.lock()) self->scheduleTimer(due);
        });
    }
}

// Long events share half the bound (the reasons beside Settings::mostHeld): an answer's event
// takes some 4 MB, an ordinary one a few KB, so two long ones must not take what ordinary
// ones need until their posts complete.
bool BatchRecorder::fitsLongShareLocked(std::size_t listed) const {
    return longHeld_ == 0 || longHeld_ + listed <= settings_.mostHeld / 2;
}

bool BatchRecorder::fitsBoundLocked(std::size_t listed, bool isLong) const {
    if (heldBytes_ == 0) return true;  // one alone past the bound still goes, or it never could
    // An ordinary event counts long ones only up to their share: the other half stays its own.
    const std::size_t counted =
        isLong ? heldBytes_ : heldBytes_ - longHeld_ + std::min(longHeld_, settings_.mostHeld / 2);
    return counted + listed <= settings_.mostHeld;
}

void BatchRecorder::scheduleTimer(std::chrono::steady_clock::time_point due) {
    const auto wait = std::max(due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    platform::Timer::scheduledTimer(wait, false, [weak = weak_from_this()](platform::Timer&) {
        if (const auto self = weak.lock()) self->timerFired();
    });
}

void BatchRecorder::timerFired() {
    std::optional<PendingEnvelope> envelope;
    std::optional<std::chrono::steady_clock::time_point> later;
    {
        const std::lock_guard lock(mutex_);
        if (!events_.empty() && std::chrono::steady_clock::now() < due_) {
            later = due_;  // recorded again since the timer was armed: wait on from the latest
        } else {
            envelope = takePendingLocked();
            timerArmed_ = false;
        }
    }
    if (later) scheduleTimer(*later);
    if (envelope) post(std::move(*envelope));
}

std::optional<BatchRecorder::PendingEnvelope> BatchRecorder::takePendingLocked() {
    if (events_.empty()) return std::nullopt;
    PendingEnvelope envelope{latestWriteKey_, std::move(events_), latestSentAt_, pendingBytes_, pendingLongBytes_};
    inFlight_ += envelope.events.size();  // in the same step, so an event is always counted
    // Room for as many as the last envelope took, made once, spares the next envelope's
    // recordings the moves of a growing list.
    events_ = {};
    events_.reserve(envelope.events.size());
    pendingBytes_ = 0;
    pendingLongBytes_ = 0;
    return envelope;
}

void BatchRecorder::post(PendingEnvelope envelope) {
    const auto session = Session::sharedInstance();
    const std::size_t count = envelope.events.size();
    const std::size_t bytes = envelope.bytes;
    const std::size_t longBytes = envelope.longBytes;
    // Joining a full envelope's texts is done on the recorder's queue, not on an auction's
    // thread. The answer is not looked at: success or failure, the envelope's events are gone.
    queue_->async([session, envelope = std::move(envelope), weak = weak_from_this(), count, bytes,
                   longBytes]() mutable {
        auto body =
            std::make_shared<const platform::Data>(envelopeBody(envelope.writeKey, envelope.events, envelope.sentAt));
        envelope.events = {};  // in the body now: not held a second time while it is posted
        session->send(PostBatchRequest::withJSONBody(std::move(body)), CallbackQueue::currentMainOrAsync{},
                      [weak, count, bytes, longBytes](const Result<std::string>&) {
                          if (const auto self = weak.lock()) self->uploadCompleted(count, bytes, longBytes);
                      });
    });
}

void BatchRecorder::uploadCompleted(std::size_t count, std::size_t bytes, std::size_t longBytes) {
    std::size_t dropped = 0;
    std::size_t longDropped = 0;
    {
        const std::lock_guard lock(mutex_);
        inFlight_ -= count;
        heldBytes_ -= bytes;
        longHeld_ -= longBytes;
        dropped = std::exchange(dropped_, 0);
        longDropped = std::exchange(longDropped_, 0);
    }
    if (dropped > 0) {
        platform::writeConsoleLine("Batch Dropped: ", std::to_string(dropped),
                                   " auction events recorded while those waiting to be posted held ",
                                   std::to_string(settings_.mostHeld), " bytes");
    }
    if (longDropped > 0) {
        platform::writeConsoleLine("Batch Dropped: ", std::to_string(longDropped), " auction events of more than ",
                                   std::to_string(settings_.threshold),
                                   " bytes each recorded while such events waiting to be posted held their share of ",
                                   std::to_string(settings_.mostHeld / 2), " bytes");
    }
}

void BatchRecorder::sendBatches(BatchRequest envelope) {
    const auto session = Session::sharedInstance();
    const std::size_t count = envelope.batches.size();
    {
        const std::lock_guard lock(mutex_);
        inFlight_ += count;
    }
    // An envelope given whole is encoded and converted as the request is built, on the
    // recorder's queue; one that cannot be fails as a request that cannot be encoded.
    queue_->async([session, envelope = std::move(envelope), weak = weak_from_this(), count]() mutable {
        session->send(PostBatchRequest::carrying(std::move(envelope)), CallbackQueue::currentMainOrAsync{},
                      [weak, count](const Result<std::string>&) {
                          if (const auto self = weak.lock()) {
                              const std::lock_guard lock(self->mutex_);
                              self->inFlight_ -= count;
                          }
                      });
    });
}

std::size_t BatchRecorder::pendingCount() {
    queue_->sync([this] { recordHandedOver(); });
    const std::lock_guard lock(mutex_);
    return events_.size();
}

std::size_t BatchRecorder::inFlightCount() {
    queue_->sync([this] { recordHandedOver(); });
    const std::lock_guard lock(mutex_);
    return inFlight_;
}

}  // namespace qor
