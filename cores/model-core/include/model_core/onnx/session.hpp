#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Sessions, tensors and runs over the bound ONNX Runtime. Every failure carries the
// runtime's own message text.
namespace model_core::onnx {

// Settings that sessions are built with (made by `identity::session_options`).
class SessionOptions {
public:
    SessionOptions(SessionOptions&&) noexcept;
    SessionOptions& operator=(SessionOptions&&) noexcept;
    ~SessionOptions();

    // The runtime's objects, known only inside this core.
    struct Handle;
    explicit SessionOptions(std::unique_ptr<Handle> handle);
    const Handle& handle() const noexcept { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

// One loaded model.
class Session {
public:
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    // The model's outputs, in its order.
    const std::vector<std::string>& output_names() const noexcept { return output_names_; }

    struct Handle;
    Session(std::unique_ptr<Handle> handle, std::vector<std::string> output_names);
    Handle& handle() noexcept { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
    std::vector<std::string> output_names_;
};

// A model over the bytes of its file; the bytes are read only during the call.
std::expected<Session, std::string> session_from_memory(const SessionOptions& options,
                                                        std::span<const uint8_t> model);

// Boolean elements, one byte each (0 or 1).
struct Booleans {
    std::vector<uint8_t> values;
};

using TensorBuffer = std::variant<std::vector<float>, std::vector<int64_t>, std::vector<int32_t>,
                                  std::vector<int16_t>, std::vector<int8_t>, Booleans>;

// An input tensor or a run's output. Copies share one value: passing an output back as an
// input shares it rather than copying it.
class Value {
public:
    struct Holder;
    explicit Value(std::shared_ptr<const Holder> holder) : holder_(std::move(holder)) {}
    const Holder& holder() const noexcept { return *holder_; }

    bool operator==(const Value& other) const noexcept { return holder_ == other.holder_; }

private:
    std::shared_ptr<const Holder> holder_;
};

// A tensor of `shape` that takes the buffer over; its length must be the product of the shape.
std::expected<Value, std::string> tensor_from_buffer(std::vector<int64_t> shape,
                                                     TensorBuffer buffer);

using NamedValue = std::pair<std::string, Value>;

// Runs the session on the named inputs; the outputs come in the model's output order.
// Synchronous: the caller's thread waits for the whole run.
std::expected<std::vector<NamedValue>, std::string> run(Session& session,
                                                        std::span<const NamedValue> inputs);

// A float32 tensor's shape and elements in row-major order, viewing the value's memory
// (valid while the value lives).
struct F32View {
    std::vector<int64_t> shape;
    std::span<const float> data;
};

std::expected<F32View, std::string> extract_f32(const Value& value);

// A tensor's shape and a copy of its elements, for any element type a tensor can be made of
// here (float32, int64, int32, int16, int8, bool).
struct TensorCopy {
    std::vector<int64_t> shape;
    TensorBuffer elements;
};

std::expected<TensorCopy, std::string> copy_tensor(const Value& value);

} // namespace model_core::onnx
