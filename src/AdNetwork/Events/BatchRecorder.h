#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AdNetwork/BatchController.h"
#include "AdNetwork/BatchType.h"
#include "AdNetwork/Events/AdData.h"
#include "AdNetwork/Events/Batch.h"
#include "Platform/Foundation/Date.h"

namespace qor {

namespace platform {
class DispatchQueue;
}  // namespace platform

// Records every auction step as an auction event and posts the events in envelopes to the
// collection endpoint: at once when the events not yet sent encode to 512000 bytes or more,
// else 5 seconds after the latest recording. Each event goes out in exactly one envelope; an
// upload is never retried, whatever its answer. The events held, waiting or being posted, are
// bounded in bytes: a recording past the bound is dropped, and the console says how many were
// when the next upload completes ("Batch Dropped: <count> ..."). An event longer than an
// envelope's threshold may hold only half the bound, so such events never crowd out ordinary ones.
//
// Recordings may come from any thread and return at once: an event is stamped in the step that
// fixes its place in the recording order, then built, measured and queued on the recorder's own
// serial queue in that order, so that an auction's thread only hands it over. Its timer runs on the main run loop, so
// uploads wait for the main run loop to turn. The recorder calls no host code.
class BatchRecorder : public BatchController, public std::enable_shared_from_this<BatchRecorder> {
public:
    struct Settings {
        std::chrono::nanoseconds delay = std::chrono::seconds(5);
        std::size_t threshold = 512000;
        // The encoded events held at most, recorded and not yet posted or in uploads that have
        // not completed: 16 full envelopes. A busy app's auctions record some tens of KB a
        // second, and an envelope takes some 30 s over a slow uplink, so this holds what a
        // normal rate records in a whole post's deadline (120 s) with room to spare; only an
        // endpoint that stops answering, or recordings far beyond any auction rate, reach it.
        // Auction events live in memory alone, so past it they are dropped, not held without end.
        //
        // Events longer than the threshold share at most half of it (8 envelopes, 4096000
        // bytes): an answer of tens of thousands of bids, under the answer limit, records one of
        // some 4 MB, and two of those would otherwise leave ordinary events (a few KB) no room
        // until their posts complete. Ordinary events count long ones only up to that half, so
        // they always keep the other: what 34 KB a second records over a post's whole deadline.
        // A long event goes when no other long one is held, or it never could; so what is held
        // stays within the bound, but for one long event past its half beside ordinary events'
        // half. Long events cannot give way to later ones instead: each is posted, and so in
        // flight, the moment it is recorded.
        std::size_t mostHeld = 16 * 512000;
    };

    // The process-wide recorder, made on first use (its context is captured then) and kept to
    // the end of the process.
    static std::shared_ptr<BatchRecorder> shared();

    // A recorder with the default settings and the platform's context, as the shared one.
    static std::shared_ptr<BatchRecorder> make();
    // A recorder of its own, for tests and tools.
    static std::shared_ptr<BatchRecorder> make(Settings settings, Batch::Context context);

    BatchRecorder(const BatchRecorder&) = delete;
    BatchRecorder& operator=(const BatchRecorder&) = delete;

    // Records one event. The write key gets "@ios" appended; the payload lands in the event's
    // context when it is the record the kind calls for. An event that cannot be encoded, or
    // whose text would not read back in its envelope as the upload converts it (nesting too
    // deep, for one), is reported on the console ("Encode Batch Error: ...") and dropped
    // alone.
    void addBatch(BatchType type, const std::string& writeKey, const std::string& requestId, std::optional<AdData> data,
                  const std::string& anonymousId);

    // Recordings made on this thread while a Burst lives are handed over as ever, each stamped
    // and queued in its place as it is made, but together they wake the recorder's queue once,
    // when the burst ends, instead of one wake-up each on the recording thread's path (an
    // auction's bid requests, made in one loop). A recording handed over while a drain of the
    // hand-over is already queued, running or owed by a burst wakes nothing. A burst lasts a
    // stretch of the SDK's own code: it never spans host code or a wait.
    class Burst {
    public:
        explicit Burst(std::shared_ptr<BatchRecorder> recorder);
        ~Burst();
        Burst(const Burst&) = delete;
        Burst& operator=(const Burst&) = delete;

    private:
        friend class BatchRecorder;
        std::shared_ptr<BatchRecorder> recorder_;
        Burst* outer_;
        bool wakeOwed_ = false;
    };

    // One event from the recorder's context, stamped now.
    Batch makeBatch(BatchType type, const std::string& writeKey, const std::string& requestId,
                    const std::string& anonymousId) const;

    // Posts one envelope through the shared Session; its events are dropped once it completes.
    // Stops the process when start-up has not made the Session. The upload (and the encoding
    // of the envelope it starts with) is built on the recorder's own serial queue, in order,
    // not on the recording thread.
    void sendBatches(BatchRequest envelope);

    const Batch::Context& context() const { return context_; }
    // Events recorded and not yet handed to an upload. Both counts first have every recording
    // already handed over recorded, a burst's included.
    std::size_t pendingCount();
    // Events in uploads that have not completed.
    std::size_t inFlightCount();

private:
    // An envelope before it is encoded: its events as their JSON texts, written once at
    // recording, and the envelope's own values.
    struct PendingEnvelope {
        std::string writeKey;
        std::vector<std::string> events;
        std::string sentAt;
        std::size_t bytes = 0;      // the events' encoded length as one JSON array
        std::size_t longBytes = 0;  // the part of it taken by events longer than the threshold
    };

    // An event as handed over, before the recorder's queue builds it.
    struct Recording {
        BatchType type;
        std::string writeKey;
        std::string requestId;
        std::optional<AdData> data;
        std::string anonymousId;
        platform::Date recordedAt;
    };

    BatchRecorder(Settings settings, Batch::Context context);

    // Queues the block that records what was handed over.
    void queueRecording();
    // On the recorder's queue: builds and records every event handed over, in order, until none
    // is left.
    void recordHandedOver();
    // On the recorder's queue: encodes, checks and measures the event and queues its text,
    // posting at once past the threshold. An event made while sharedContext_ is there carries
    // only its payload in its context.
    void record(const Batch& batch);
    // On the main thread: waits until the wait after the latest recording has passed.
    void scheduleTimer(std::chrono::steady_clock::time_point due);
    void timerFired();
    // Takes every pending event into one envelope, counted in flight from then on; nothing when
    // there is none.
    std::optional<PendingEnvelope> takePendingLocked();
    // Posts the recorded texts taken, as sendBatches does, and gives their bytes back to the
    // bound once the upload completes.
    void post(PendingEnvelope envelope);
    // Under mutex_: whether an event that takes `listed` bytes of the list still fits the bound,
    // and whether one longer than the threshold still fits the share such events have of it.
    bool fitsBoundLocked(std::size_t listed, bool isLong) const;
    bool fitsLongShareLocked(std::size_t listed) const;
    // Once an upload of recorded texts completes: gives their bytes back to the bound and says
    // how many recordings were dropped since it was last said.
    void uploadCompleted(std::size_t count, std::size_t bytes, std::size_t longBytes);

    const Settings settings_;
    const Batch::Context context_;
    // Its members but the payload as every event writes them, written once with the recorder
    // (the context never changes); nothing when they cannot be written.
    const std::optional<std::string> sharedContext_;
    const std::shared_ptr<platform::DispatchQueue> queue_;

    // Recordings wait here for the recorder's queue. One block on the queue takes them all, so
    // recordings made while it is due wake the queue once, not once per event.
    std::mutex handOverMutex_;
    std::vector<Recording> handedOver_;
    bool drainDue_ = false;  // a block that records them is queued, running, or owed by a burst

    mutable std::mutex mutex_;
    std::vector<std::string> events_;  // the texts recorded and not yet handed to an upload
    std::size_t pendingBytes_ = 0;     // the encoded length of events_ as one JSON array
    std::string latestWriteKey_;
    std::string latestSentAt_;
    std::size_t inFlight_ = 0;
    std::size_t heldBytes_ = 0;         // recorded texts not yet handed to an upload or in one not completed
    std::size_t longHeld_ = 0;          // the part of heldBytes_ taken by events longer than the threshold
    std::size_t pendingLongBytes_ = 0;  // the part of pendingBytes_ taken by them
    std::size_t dropped_ = 0;           // recordings dropped at the bound, not yet said on the console
    std::size_t longDropped_ = 0;       // long ones dropped at their share of it, likewise
    // One timer at a time: a recording only moves the time it waits for, so recordings in a
    // burst do not each build a timer on the main thread.
    std::chrono::steady_clock::time_point due_;
    bool timerArmed_ = false;
};

}  // namespace qor
