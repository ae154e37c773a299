#pragma once

#include "base_core/check.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

// A blocking first-in first-out channel between one sending end and one receiving end, for
// threads that may wait (never the audio thread). Three forms:
// - bounded (capacity n >= 1): a send waits while n values are queued;
// - rendezvous (capacity 0): a send returns only once the receiver has taken the value, and
//   fails, handing the value back, as soon as the receiver is gone;
// - unbounded: a send never waits.
// Dropping an end disconnects the channel: the receiver still drains what was sent, then
// reports the disconnection; a send to a dropped receiver hands its value back. Values
// left in the channel are destroyed with the last end.
namespace sync_core::channel {

enum class SendFailure : uint8_t {
    Full = 0,         // only from try_send
    Disconnected = 1, // the receiver is gone
};

// A refused send: why, and the value, handed back.
template <typename T> struct SendError {
    SendFailure failure = SendFailure::Disconnected;
    T value;
};

enum class ReceiveError : uint8_t {
    Empty = 0,        // only from try_receive
    TimedOut = 1,     // only from receive_for
    Disconnected = 2, // the sender is gone and nothing is left
};

namespace detail {

template <typename T> struct ChannelState {
    explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    const std::size_t capacity; // 0: rendezvous
    uint64_t sent = 0;          // values ever queued
    uint64_t taken = 0;         // values ever received
    uint32_t waiting_receivers = 0;
    bool sender_alive = true;
    bool receiver_alive = true;

    // The queue holds at most one value in the rendezvous form.
    bool full() const noexcept { return queue.size() >= (capacity == 0 ? 1 : capacity); }
};

// What both ends share: the channel's state, and the disconnection when the end goes.
template <typename T, bool ChannelState<T>::*Alive> class ChannelEnd {
public:
    ChannelEnd() = default;
    explicit ChannelEnd(std::shared_ptr<ChannelState<T>> shared) noexcept
        : state(std::move(shared)) {}
    ChannelEnd(ChannelEnd&& other) noexcept : state(std::move(other.state)) {}
    ChannelEnd& operator=(ChannelEnd&& other) noexcept {
        if (this != &other) {
            disconnect();
            state = std::move(other.state);
        }
        return *this;
    }
    ChannelEnd(const ChannelEnd&) = delete;
    ChannelEnd& operator=(const ChannelEnd&) = delete;
    ~ChannelEnd() { disconnect(); }

    bool connected() const noexcept { return state != nullptr; }

protected:
    ChannelState<T>& live() const noexcept {
        base_core::check(state != nullptr, "live channel end");
        return *state;
    }

private:
    void disconnect() noexcept {
        if (state == nullptr) {
            return;
        }
        {
            std::lock_guard lock(state->mutex);
            (*state).*Alive = false;
        }
        state->changed.notify_all();
        state.reset();
    }

    std::shared_ptr<ChannelState<T>> state;
};

} // namespace detail

inline constexpr std::size_t UNBOUNDED_CAPACITY = std::numeric_limits<std::size_t>::max();

template <typename T>
class Sender : public detail::ChannelEnd<T, &detail::ChannelState<T>::sender_alive> {
public:
    using detail::ChannelEnd<T, &detail::ChannelState<T>::sender_alive>::ChannelEnd;

    // Waits while the channel is full; in the rendezvous form, until the receiver has taken
    // the value. Fails only when the receiver is gone (before or while waiting).
    std::expected<void, SendError<T>> send(T value) {
        detail::ChannelState<T>& s = live();
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&] { return !s.receiver_alive || !s.full(); });
        if (!s.receiver_alive) {
            return std::unexpected(SendError<T>{SendFailure::Disconnected, std::move(value)});
        }
        s.queue.push_back(std::move(value));
        const uint64_t ticket = ++s.sent;
        s.changed.notify_all();
        if (s.capacity != 0) {
            return {};
        }
        s.changed.wait(lock, [&] { return !s.receiver_alive || s.taken >= ticket; });
        if (s.taken >= ticket) {
            return {};
        }
        // The receiver went without taking it: the value is still the newest one queued.
        T back = std::move(s.queue.back());
        s.queue.pop_back();
        --s.sent;
        return std::unexpected(SendError<T>{SendFailure::Disconnected, std::move(back)});
    }

    // Never waits: Full when the channel is full (in the rendezvous form, unless a receiver is
    // waiting and nothing is queued), Disconnected when the receiver is gone.
    std::expected<void, SendError<T>> try_send(T value) {
        detail::ChannelState<T>& s = live();
        std::lock_guard lock(s.mutex);
        if (!s.receiver_alive) {
            return std::unexpected(SendError<T>{SendFailure::Disconnected, std::move(value)});
        }
        if (s.full() || (s.capacity == 0 && s.waiting_receivers == 0)) {
            return std::unexpected(SendError<T>{SendFailure::Full, std::move(value)});
        }
        s.queue.push_back(std::move(value));
        ++s.sent;
        s.changed.notify_all();
        return {};
    }

private:
    using detail::ChannelEnd<T, &detail::ChannelState<T>::sender_alive>::live;
};

template <typename T>
class Receiver : public detail::ChannelEnd<T, &detail::ChannelState<T>::receiver_alive> {
public:
    using detail::ChannelEnd<T, &detail::ChannelState<T>::receiver_alive>::ChannelEnd;

    // Waits for a value; Disconnected once the sender is gone and nothing is left.
    std::expected<T, ReceiveError> receive() {
        detail::ChannelState<T>& s = live();
        std::unique_lock lock(s.mutex);
        ++s.waiting_receivers;
        s.changed.wait(lock, [&] { return !s.queue.empty() || !s.sender_alive; });
        --s.waiting_receivers;
        return take_locked(s);
    }

    // Waits at most `timeout` (measured on the monotonic clock).
    std::expected<T, ReceiveError> receive_for(std::chrono::nanoseconds timeout) {
        return receive_until(std::chrono::steady_clock::now() + timeout);
    }

    std::expected<T, ReceiveError> receive_until(std::chrono::steady_clock::time_point deadline) {
        detail::ChannelState<T>& s = live();
        std::unique_lock lock(s.mutex);
        ++s.waiting_receivers;
        const bool ready = s.changed.wait_until(
            lock, deadline, [&] { return !s.queue.empty() || !s.sender_alive; });
        --s.waiting_receivers;
        if (!ready) {
            return std::unexpected(ReceiveError::TimedOut);
        }
        return take_locked(s);
    }

    // Never waits: Empty when nothing is queued and the sender is still there.
    std::expected<T, ReceiveError> try_receive() {
        detail::ChannelState<T>& s = live();
        std::lock_guard lock(s.mutex);
        if (s.queue.empty() && s.sender_alive) {
            return std::unexpected(ReceiveError::Empty);
        }
        return take_locked(s);
    }

private:
    using detail::ChannelEnd<T, &detail::ChannelState<T>::receiver_alive>::live;

    static std::expected<T, ReceiveError> take_locked(detail::ChannelState<T>& s) {
        if (s.queue.empty()) {
            return std::unexpected(ReceiveError::Disconnected);
        }
        T value = std::move(s.queue.front());
        s.queue.pop_front();
        ++s.taken;
        s.changed.notify_all();
        return value;
    }
};

// A channel of `capacity` values; 0 makes it a rendezvous. Allocation failure ends the
// process.
template <typename T> std::pair<Sender<T>, Receiver<T>> make_bounded(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(std::move(state))};
}

template <typename T> std::pair<Sender<T>, Receiver<T>> make_unbounded() {
    return make_bounded<T>(UNBOUNDED_CAPACITY);
}

} // namespace sync_core::channel
