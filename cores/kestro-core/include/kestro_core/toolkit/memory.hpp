#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "kestro_core/toolkit/id.hpp"

// Per-context memory keyed by Id: typed temporary values and weak references that live
// while the context lives, and texts that the window shell persists between runs.
namespace kestro_core::toolkit {

class KitMemory {
public:
    KitMemory() = default;
    KitMemory(const KitMemory&) = delete;
    KitMemory& operator=(const KitMemory&) = delete;
    KitMemory(KitMemory&&) = default;
    KitMemory& operator=(KitMemory&&) = default;

    // Temporaries are keyed by Id and type together: reading an Id with another type
    // than the one stored gives none (and leaves the stored value alone).
    // Replaces the stored value of the same type in place (no allocation then).
    template <class T> void insert_temp(Id id, T value) {
        auto& slot = temps_[Key{id, typeid(T)}];
        if (slot) {
            static_cast<Holder<T>*>(slot.get())->value = std::move(value);
        } else {
            slot = std::make_unique<Holder<T>>(std::move(value));
        }
    }
    template <class T> std::optional<T> get_temp(Id id) const {
        const T* p = get_temp_ptr<T>(id);
        return p ? std::optional<T>(*p) : std::nullopt;
    }
    template <class T> T* get_temp_ptr(Id id) {
        auto it = temps_.find(Key{id, typeid(T)});
        return it == temps_.end() ? nullptr : &static_cast<Holder<T>*>(it->second.get())->value;
    }
    template <class T> const T* get_temp_ptr(Id id) const {
        auto it = temps_.find(Key{id, typeid(T)});
        return it == temps_.end() ? nullptr
                                  : &static_cast<const Holder<T>*>(it->second.get())->value;
    }
    // The stored value, inserted from `make` first when there is none.
    template <class T, class Make> T& get_temp_or_insert_with(Id id, Make&& make) {
        auto& slot = temps_[Key{id, typeid(T)}];
        if (!slot) {
            slot = std::make_unique<Holder<T>>(make());
        }
        return static_cast<Holder<T>*>(slot.get())->value;
    }
    template <class T> void remove_temp(Id id) { temps_.erase(Key{id, typeid(T)}); }

    // Weak references: the memory does not keep the object alive; reading after the
    // last owner let go gives none.
    template <class T> void insert_weak(Id id, const std::shared_ptr<const T>& object) {
        insert_temp<std::weak_ptr<const T>>(id, object);
    }
    template <class T> std::shared_ptr<const T> get_weak(Id id) const {
        const auto* p = get_temp_ptr<std::weak_ptr<const T>>(id);
        return p ? p->lock() : nullptr;
    }

    // Persisted texts: saved with the shell's interface state and read back at start.
    void set_persisted_text(Id id, std::string text);
    std::optional<std::string> persisted_text(Id id) const;
    void remove_persisted_text(Id id);
    // A yes-or-no widget state kept as a persisted text ("1" or "0"); any other text reads as
    // none.
    void set_persisted_flag(Id id, bool flag);
    std::optional<bool> persisted_flag(Id id) const;
    const std::map<uint64_t, std::string>& persisted_texts() const { return persisted_; }
    // True when a persisted text changed since the last `mark_persisted_saved`.
    bool persisted_dirty() const { return dirty_; }
    void mark_persisted_saved() { dirty_ = false; }
    // Replaces every persisted text (after reading the state file).
    void load_persisted(std::map<uint64_t, std::string> texts);

    // Forgets every temporary and weak reference; persisted texts stay.
    void clear_temporaries() { temps_.clear(); }
    std::size_t temporary_count() const { return temps_.size(); }

private:
    struct HolderBase {
        virtual ~HolderBase() = default;
    };
    template <class T> struct Holder final : HolderBase {
        explicit Holder(T v) : value(std::move(v)) {}
        T value;
    };
    struct Key {
        Id id;
        std::type_index type;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return k.id.value() ^ (k.type.hash_code() * 0x9e3779b97f4a7c15ull);
        }
    };

    std::unordered_map<Key, std::unique_ptr<HolderBase>, KeyHash> temps_;
    std::map<uint64_t, std::string> persisted_;
    bool dirty_ = false;
};

// The text form of the persisted state: one line per entry, the Id as 16 hexadecimal
// digits, a tab, and the text with backslash, tab, line feed and carriage return escaped.
std::string encode_persisted_state(const std::map<uint64_t, std::string>& texts);
// Reads that form back; lines that are not entries are passed over.
std::map<uint64_t, std::string> decode_persisted_state(std::string_view text);

} // namespace kestro_core::toolkit
