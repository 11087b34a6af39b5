#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qor::platform {

// A closure the host may replace at any time (the console writer, the URL opener, the can-open
// policy). Replacing it never waits for the host: the new closure is in force at once, calls of
// the old one already under way finish on their own threads, and the old closure is let go of
// outside every lock of the SDK's, by whoever holds it last (the replacing call, or a call that
// was still under way). The lock here guards the pointer only; no host code runs under it.
template <class Closure>
class HostHook {
public:
    using Held = std::shared_ptr<const Closure>;

    // The closure in force (null when none), kept alive for as long as the caller holds it, so that
    // the caller can run it with no lock held.
    Held current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

    // Puts `closure` in force (none when it is an empty function) and gives back the one it
    // replaces, for the caller to let go of outside its own locks.
    Held exchange(Closure closure) {
        Held replacement;
        if (present(closure)) {
            // Held in a type of the SDK's own, so that the library exports no typeinfo for it.
            const auto installed = std::make_shared<const Installed>(std::move(closure));
            replacement = Held(installed, &installed->closure);
        }
        std::lock_guard lock(mutex_);
        current_.swap(replacement);
        return replacement;
    }

private:
    struct Installed {
        explicit Installed(Closure c) : closure(std::move(c)) {}
        Closure closure;
    };

    static bool present(const Closure& closure) {
        if constexpr (requires { static_cast<bool>(closure); }) {
            return static_cast<bool>(closure);
        } else {
            return true;
        }
    }

    mutable std::mutex mutex_;
    Held current_;
};

}  // namespace qor::platform
