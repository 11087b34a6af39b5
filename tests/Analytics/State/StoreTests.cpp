/*
 * These tests check Store's contract from the outside. A state type is provided once, dispatch
 * reduces it synchronously, and each change is sent asynchronously to that type's handlers on the
 * queue each handler chose. Handlers are held through an owner: once the owner is released, its
 * handlers stop and are later removed from the list. Most tests finish with an empty sync block on
 * a serial queue, which waits for every notification already submitted, and only then read what
 * the handlers received. Asynchronous actions run their operation elsewhere and reduce only when
 * the completion arrives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "Analytics/Store.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "testing/MainLoopPump.h"

namespace qor {
namespace {

using platform::DispatchQueue;

// A minimal State carrying an int, changed by Increment and AddLater.
struct Counter : State {
    int value = 0;
    explicit Counter(int v = 0) : value(v) {}
};

struct Label : State {
    std::string text;
    explicit Label(std::string t = {}) : text(std::move(t)) {}
};

// StateType binds the action to Counter, so dispatching it touches only that state: with value 5
// and by 2, reduce returns a Counter of 7.
struct Increment {
    using StateType = Counter;
    int by = 1;
    Counter reduce(const Counter& state) const { return Counter(state.value + by); }
};

// Ignores the previous label and replaces its text outright.
struct Rename {
    using StateType = Label;
    std::string text;
    Label reduce(const Label&) const { return Label(text); }
};

// Runs its operation on another thread, once `go` is released, and adds the result to
// the value current then.
struct AddLater {
    using StateType = Counter;
    using ResultType = int;
    // Added to the value current when the completion arrives, not when the action was dispatched.
    int amount = 0;
    // Shared, so that several AddLater actions can be released together by one promise.
    std::shared_future<void> go;
    void operation(const Counter&, std::function<void(std::optional<int>)> completion) const {
        // The detached thread outlives this call, so it captures its own copies of the completion,
        // the amount and the future.
        std::thread([completion, amount = amount, go = go] {
            go.wait();
            completion(amount);
        }).detach();
    }
    // An empty result adds nothing, leaving the value unchanged.
    Counter reduce(const Counter& state, const std::optional<int>& result) const {
        return Counter(state.value + result.value_or(0));
    }
};

// Adds nothing to Subscriber: the test only needs a shared_ptr whose release stops that owner's
// handlers.
class Owner : public Subscriber {};

// Collects what a handler received, from whatever thread.
template <class T>
struct Received {
    // Handlers append from queue threads while the test thread counts, so both paths lock this
    // mutex.
    std::mutex mutex;
    std::vector<T> values;
    void add(const T& v) {
        std::lock_guard<std::mutex> guard(mutex);
        values.push_back(v);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return values.size();
    }
};

// Ids keep rising across separate stores and state types: three subscriptions made in a row get a,
// a+1 and a+2, starting from at least 1.
TEST(Store, SubscriptionIdsComeFromOneProcessWideCounter) {
    auto owner = std::make_shared<Owner>();
    auto first = Store::make();
    auto second = Store::make();
    const auto main = DispatchQueue::main();
    const int a = first->subscribe<Counter>(owner, false, main, [](const Counter&) {});
    const int b = second->subscribe<Counter>(owner, false, main, [](const Counter&) {});
    const int c = first->subscribe<Label>(owner, false, main, [](const Label&) {});
    EXPECT_GE(a, 1);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
}

TEST(Store, InitialStateArrivesOnceOnTheSubscribersQueueAfterSubscribeReturns) {
    auto store = Store::make();
    auto owner = std::make_shared<Owner>();
    store->provide(Counter(5));

    int calls = 0;
    store->subscribe<Counter>(owner, true, DispatchQueue::main(), [&](const Counter& c) {
        EXPECT_EQ(c.value, 5);
        ++calls;
    });
    EXPECT_EQ(calls, 0);  // submitted with async, never run inside subscribe
    EXPECT_TRUE(testing::pumpMainUntil([&] { return calls == 1; }));
    // Pumping on for a while after the first call shows the initial state is not sent twice.
    testing::pumpMainFor(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 1);

    // On a queue of its own, the handler runs on that queue.
    auto queue = DispatchQueue::serial("subscriber.test");
    std::atomic<bool> onQueue{false};
    std::atomic<int> queued{0};
    store->subscribe<Counter>(owner, true, queue, [&](const Counter&) {
        onQueue = queue->isCurrent();
        ++queued;
    });
    // An empty sync on the serial queue returns only after the handler submitted earlier has run.
    queue->sync([] {});
    EXPECT_EQ(queued.load(), 1);
    EXPECT_TRUE(onQueue.load());

    // Without the initial state, only later changes arrive.
    Received<int> later;
    store->subscribe<Counter>(owner, false, queue, [&](const Counter& c) { later.add(c.value); });
    queue->sync([] {});
    EXPECT_EQ(later.count(), 0u);
    // The Counter is still 5 from the provide above, so Increment{2} sends 7, and only once.
    store->dispatch(Increment{2});
    queue->sync([] {});
    EXPECT_EQ(later.values, std::vector<int>{7});
}

TEST(Store, ProvideIsOnceAndReachesEarlierSubscribers) {
    auto store = Store::make();
    auto owner = std::make_shared<Owner>();
    auto queue = DispatchQueue::serial("provide.test");
    Received<int> received;
    store->subscribe<Counter>(owner, true, queue, [&](const Counter& c) { received.add(c.value); });
    // Nothing is provided yet, so subscribing with the initial-state flag sends nothing; the first
    // provide is what reaches this handler.
    EXPECT_FALSE(store->currentState<Counter>());

    store->provide(Counter(1));
    store->provide(Counter(2));  // ignored: the first value stays, nobody is told
    queue->sync([] {});
    // Only the value 1 arrives: the second provide neither replaces the state nor notifies anyone.
    EXPECT_EQ(received.values, std::vector<int>{1});
    EXPECT_EQ(store->currentState<Counter>()->value, 1);
}

TEST(Store, DispatchStoresBeforeReturningAndNotifiesOnlyThatStateType) {
    auto store = Store::make();
    auto owner = std::make_shared<Owner>();
    auto queue = DispatchQueue::serial("dispatch.test");
    Received<int> counters;
    Received<std::string> labels;
    store->subscribe<Counter>(owner, false, queue, [&](const Counter& c) { counters.add(c.value); });
    store->subscribe<Label>(owner, false, queue, [&](const Label& l) { labels.add(l.text); });

    store->dispatch(Increment{});  // never provided: nothing happens
    EXPECT_FALSE(store->currentState<Counter>());

    store->provide(Counter(0));
    store->provide(Label("a"));
    store->dispatch(Increment{3});
    EXPECT_EQ(store->currentState<Counter>()->value, 3);
    store->dispatch(Rename{"b"});
    EXPECT_EQ(store->currentState<Label>()->text, "b");
    queue->sync([] {});
    // Provide notifies handlers that skipped the initial state, so each list begins with its
    // provided value (0 or "a") before the dispatched one.
    EXPECT_EQ(counters.values, (std::vector<int>{0, 3}));
    EXPECT_EQ(labels.values, (std::vector<std::string>{"a", "b"}));
}

TEST(Store, SubscriptionsOfOneOwnerRunInTheOrderTheyWereMade) {
    auto store = Store::make();
    auto owner = std::make_shared<Owner>();
    auto queue = DispatchQueue::serial("order.test");
    Received<std::string> calls;
    store->provide(Counter(0));
    store->subscribe<Counter>(owner, false, queue, [&](const Counter&) { calls.add("first"); });
    store->subscribe<Counter>(owner, false, queue, [&](const Counter&) { calls.add("second"); });
    store->dispatch(Increment{});
    queue->sync([] {});
    EXPECT_EQ(calls.values, (std::vector<std::string>{"first", "second"}));
}

TEST(Store, ReleasedSubscribersAreNeverCalledAndArePrunedByTheNextNotification) {
    auto store = Store::make();
    auto queue = DispatchQueue::serial("weak.test");
    auto keeper = std::make_shared<Owner>();
    auto leaver = std::make_shared<Owner>();
    std::atomic<int> leaverCalls{0};
    store->provide(Counter(0));
    store->provide(Label(""));
    store->subscribe<Counter>(keeper, false, queue, [](const Counter&) {});
    store->subscribe<Counter>(leaver, false, queue, [&](const Counter&) { ++leaverCalls; });
    EXPECT_EQ(store->subscriptionCount(), 2u);

    // Released after its notification was submitted but before it ran: still not called.
    queue->async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    store->dispatch(Increment{});
    leaver.reset();
    queue->sync([] {});
    EXPECT_EQ(leaverCalls.load(), 0);

    // Any notification, of any state type, drops it from the list.
    store->dispatch(Rename{"x"});
    EXPECT_EQ(store->subscriptionCount(), 1u);
    store->dispatch(Increment{});
    queue->sync([] {});
    EXPECT_EQ(leaverCalls.load(), 0);
}

TEST(Store, UnsubscribeRemovesOnlyThatIdAndToleratesUnknownIds) {
    auto store = Store::make();
    auto owner = std::make_shared<Owner>();
    auto queue = DispatchQueue::serial("unsubscribe.test");
    Received<std::string> calls;
    store->provide(Counter(0));
    const int gone = store->subscribe<Counter>(owner, false, queue, [&](const Counter&) { calls.add("gone"); });
    store->subscribe<Counter>(owner, false, queue, [&](const Counter&) { calls.add("kept"); });
    store->unsubscribe(gone);
    // A repeated unsubscribe and an id that was never issued both leave the remaining subscription
    // untouched.
    store->unsubscribe(gone);
    store->unsubscribe(-12345);
    store->dispatch(Increment{});
    queue->sync([] {});
    EXPECT_EQ(calls.values, std::vector<std::string>{"kept"});
    EXPECT_EQ(store->subscriptionCount(), 1u);
}

TEST(Store, SubscribersSeeStatesInStoredOrderWhenThreadsDispatchAtOnce) {
    auto store = Store::make();
    auto owner = std::make_shared<Owner>();
    auto queue = DispatchQueue::serial("concurrent.test");
    Received<int> received;
    store->provide(Counter(0));
    store->subscribe<Counter>(owner, false, queue, [&](const Counter& c) { received.add(c.value); });

    // 1600 dispatches race from 8 threads. Since every Increment adds 1, the i-th notification
    // must carry i+1 if each is sent in the order its value was stored.
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) store->dispatch(Increment{});
        });
    }
    for (auto& worker : workers) worker.join();
    queue->sync([] {});

    ASSERT_EQ(received.values.size(), static_cast<std::size_t>(threads * perThread));
    for (std::size_t i = 0; i < received.values.size(); ++i) {
        ASSERT_EQ(received.values[i], static_cast<int>(i + 1)) << "at notification " << i;
    }
    EXPECT_EQ(store->currentState<Counter>()->value, threads * perThread);
}

TEST(Store, AsyncActionsReduceWhenTheirCompletionArrives) {
    auto store = Store::make();
    auto owner = std::make_shared<Owner>();
    auto queue = DispatchQueue::serial("async.test");
    Received<int> received;
    std::promise<void> release;
    const std::shared_future<void> go = release.get_future().share();
    store->dispatch(AddLater{5, go});  // not provided: the operation never starts
    store->provide(Counter(1));
    store->subscribe<Counter>(owner, false, queue, [&](const Counter& c) { received.add(c.value); });
    // The operation blocks on go, so Increment{100} is stored first and 1 becomes 101.
    store->dispatch(AddLater{10, go});
    store->dispatch(Increment{100});
    // Releasing only after both dispatches fixes the order: the completion then adds 10 to 101,
    // giving 111.
    release.set_value();
    // The completion reduces from the value current when it arrives, so the change made in
    // between is kept.
    ASSERT_TRUE(testing::pumpMainUntil([&] { return received.count() == 2; }));
    EXPECT_EQ(received.values, (std::vector<int>{101, 111}));
    EXPECT_EQ(store->currentState<Counter>()->value, 111);
}

}  // namespace
}  // namespace qor
