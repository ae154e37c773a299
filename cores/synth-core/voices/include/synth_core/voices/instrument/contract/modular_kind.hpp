#pragma once

#include "dsp_core/memory/resources.hpp"
#include "dsp_core/memory/shared.hpp"
#include "synth_core/voices/instrument/contract.hpp"

#include "base_core/check.hpp"

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <utility>

// The modular synthesizer as the instrument factory knows it: a handle to its compiled
// program, whose type only the modular library knows, and the operations that library
// registers for it. The product's instruments do not need the modular library; it sits
// above them and registers its kind once, before any program can exist.
namespace synth_core::instrument {

// A shared handle to a modular kind's compiled program (`dsp_core::memory::Shared<P>`),
// copied, moved and dropped as the handle itself would be: a copy is one more reference to
// the same block, nothing is allocated. Read back with `get<P>()`.
class ModularProgramHandle {
    // The handle's storage: one `Shared<P>`, which is one pointer.
    using Storage = void*;

    struct Operations {
        void (*copy)(void* to, const void* from) noexcept;
        void (*destroy)(void* handle) noexcept;
        bool (*is_null)(const void* handle) noexcept;
    };

    template <class Program> static const dsp_core::memory::Shared<Program>& as(const void* p) {
        return *std::launder(static_cast<const dsp_core::memory::Shared<Program>*>(p));
    }

    template <class Program>
    static constexpr Operations OPERATIONS{
        [](void* to, const void* from) noexcept {
            ::new (to) dsp_core::memory::Shared<Program>(as<Program>(from));
        },
        [](void* handle) noexcept {
            std::launder(static_cast<dsp_core::memory::Shared<Program>*>(handle))->~Shared();
        },
        [](const void* handle) noexcept { return as<Program>(handle).is_null(); },
    };

public:
    ModularProgramHandle() noexcept = default;

    template <class Program>
    ModularProgramHandle(dsp_core::memory::Shared<Program> program) noexcept // NOLINT: a handle
        : operations_(&OPERATIONS<Program>) {
        static_assert(sizeof(dsp_core::memory::Shared<Program>) == sizeof(Storage));
        static_assert(alignof(dsp_core::memory::Shared<Program>) <= alignof(Storage));
        ::new (static_cast<void*>(&storage_)) dsp_core::memory::Shared<Program>(std::move(program));
    }

    ModularProgramHandle(const ModularProgramHandle& other) noexcept
        : operations_(other.operations_) {
        if (operations_ != nullptr) {
            operations_->copy(&storage_, &other.storage_);
        }
    }
    ModularProgramHandle(ModularProgramHandle&& other) noexcept
        : operations_(std::exchange(other.operations_, nullptr)) {
        // A `Shared` moves by taking its pointer: the bytes move, the source is forgotten.
        std::memcpy(&storage_, &other.storage_, sizeof(Storage));
    }
    ModularProgramHandle& operator=(const ModularProgramHandle& other) noexcept {
        ModularProgramHandle copy(other);
        swap(copy);
        return *this;
    }
    ModularProgramHandle& operator=(ModularProgramHandle&& other) noexcept {
        ModularProgramHandle taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~ModularProgramHandle() {
        if (operations_ != nullptr) {
            operations_->destroy(&storage_);
        }
    }

    void swap(ModularProgramHandle& other) noexcept {
        std::swap(operations_, other.operations_);
        std::swap(storage_, other.storage_);
    }

    // No program: an empty handle, or an empty `Shared`.
    bool is_null() const noexcept {
        return operations_ == nullptr || operations_->is_null(&storage_);
    }

    // Whether the handle holds a `Shared<Program>` (null or not).
    template <class Program> bool holds() const noexcept {
        return operations_ == &OPERATIONS<Program>;
    }

    // The program's handle; the handle must hold a `Shared<Program>`.
    template <class Program> const dsp_core::memory::Shared<Program>& get() const noexcept {
        base_core::check(holds<Program>(), "a modular program read as its own type");
        return as<Program>(&storage_);
    }

private:
    const Operations* operations_ = nullptr;
    Storage storage_ = nullptr;
};

// What the modular library registers: building its instrument (freely, or with its storage
// admitted to `pool`, `staged_storage` passed on), whether a program plays polyphonically,
// and its latency, each from a handle to a program of its own that is not null.
struct ModularKind {
    std::expected<std::unique_ptr<Instrument>, AdmissionError> (*build)(
        const ModularProgramHandle& program, float sample_rate, uint64_t voices,
        const dsp_core::memory::ResourcePool& pool, bool staged_storage) = nullptr;
    bool (*polyphonic)(const ModularProgramHandle& program) noexcept = nullptr;
    float (*latency)(const ModularProgramHandle& program) noexcept = nullptr;
};

// Registers the modular kind; the modular library does it once, as the program starts.
void register_modular_kind(const ModularKind& kind) noexcept;

// The registered modular kind; stops the program when none is.
const ModularKind& modular_kind() noexcept;

} // namespace synth_core::instrument
