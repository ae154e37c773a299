/*
 * Runs ONNX models through the function table of the bound ONNX Runtime and turns each failing
 * status into the error of a std::expected. Options are made first, a session is built from them
 * and the model's bytes, input tensors wrap buffers handed over by the caller, and run returns the
 * outputs under the session's cached names; the read functions at the end check a value's type
 * before touching its elements. Options and tensors need a runtime bound beforehand, while the
 * other steps take the runtime from the objects passed in. Each owning handle keeps that runtime
 * pointer beside its object, so the object is released through the table that made it.
 */
#include "model_core/onnx/session.hpp"

#include "model_core/onnx/identity.hpp"

#include "ort_api.hpp"

#include <climits>
#include <string_view>

namespace model_core::onnx {
namespace {

// The binding test compares this text word for word.
const char* const NOT_BOUND = "ONNX Runtime is not bound";

// A runtime status turned into its message (released), or none for success.
std::optional<std::string> error_of(const ort::Runtime& runtime, ort::Status* status) {
    if (status == nullptr) {
        return std::nullopt;
    }
    // The text belongs to the status, so it has to be copied into a string before the status is
    // released.
    std::string message = runtime.api->GetErrorMessage(status);
    runtime.api->ReleaseStatus(status);
    return message;
}

// Names a type for error messages only. A number without a case is spelled out, so 16 gives
// "element type 16".
std::string element_name(ort::ElementType type) {
    switch (static_cast<int>(type)) {
    case 1:
        return "float32";
    case 2:
        return "uint8";
    case 3:
        return "int8";
    case 4:
        return "uint16";
    case 5:
        return "int16";
    case 6:
        return "int32";
    case 7:
        return "int64";
    case 8:
        return "string";
    case 9:
        return "bool";
    case 10:
        return "float16";
    case 11:
        return "float64";
    case 12:
        return "uint32";
    case 13:
        return "uint64";
    default:
        return "element type " + std::to_string(static_cast<int>(type));
    }
}

} // namespace

// Owns the runtime's options object. Code that fills it sets runtime before options, because the
// destructor reaches the release function through runtime as soon as options is non-null.
struct SessionOptions::Handle {
    const ort::Runtime* runtime = nullptr;
    ort::SessionOptions* options = nullptr;
    ~Handle() {
        // Stays null when creation failed, and then there is nothing to release.
        if (options != nullptr) {
            runtime->api->ReleaseSessionOptions(options);
        }
    }
};

SessionOptions::SessionOptions(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The moves and the destructor are defaulted here, below Handle, because unique_ptr needs the
// complete type to delete it.
SessionOptions::SessionOptions(SessionOptions&&) noexcept = default;
SessionOptions& SessionOptions::operator=(SessionOptions&&) noexcept = default;
SessionOptions::~SessionOptions() = default;

// Owns the runtime's session under the same rule as the options handle: runtime is set first, and
// a null session is not released.
struct Session::Handle {
    const ort::Runtime* runtime = nullptr;
    ort::Session* session = nullptr;
    ~Handle() {
        if (session != nullptr) {
            runtime->api->ReleaseSession(session);
        }
    }
};

// The names are read once when the session is built, so run can pass them on without asking the
// runtime again.
Session::Session(std::unique_ptr<Handle> handle, std::vector<std::string> output_names)
    : handle_(std::move(handle)), output_names_(std::move(output_names)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

// Keeps a runtime value alive together with any memory it points into. Copying is deleted because
// two holders would release the same value twice; a Value is given its holder through a shared_ptr
// instead.
struct Value::Holder {
    const ort::Runtime* runtime = nullptr;
    ort::Value* value = nullptr;
    // Stays empty for outputs of run, whose memory belongs to the runtime's value.
    std::optional<TensorBuffer> owned; // an input's elements, which the value points into
    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    // The body runs before the members are destroyed, so the value is released while the elements
    // in owned still exist.
    ~Holder() {
        if (value != nullptr) {
            runtime->api->ReleaseValue(value);
        }
    }
};

// Builds options for the CPU provider from the runtime bound to the process, and fails with
// NOT_BOUND when there is none. The first setting that fails ends the work with the runtime's
// message.
std::expected<SessionOptions, std::string> identity::session_options(uint32_t intra_threads) {
    const ort::Runtime* runtime = ort::bound_runtime();
    if (runtime == nullptr) {
        return std::unexpected(NOT_BOUND);
    }
    const ort::Api& api = *runtime->api;
    auto handle = std::make_unique<SessionOptions::Handle>();
    handle->runtime = runtime;
    // The runtime writes the new object straight into the handle, so every early return below
    // releases it.
    if (auto error = error_of(*runtime, api.CreateSessionOptions(&handle->options))) {
        return std::unexpected(*error);
    }
    // Zero would let ONNX Runtime pick the thread count itself, so it becomes 1. The upper clamp
    // keeps the cast to int in range: 0 gives 1, 2 stays 2, and 3000000000 gives 2147483647.
    const int intra =
        intra_threads == 0 ? 1 : static_cast<int>(std::min<uint32_t>(intra_threads, INT_MAX));
    ort::SessionOptions* options = handle->options;
    if (auto error = error_of(*runtime, api.DisableMemPattern(options))) {
        return std::unexpected(*error);
    }
    if (auto error = error_of(*runtime, runtime->append_cpu_provider(options, 0))) {
        return std::unexpected(*error);
    }
    if (auto error = error_of(*runtime, api.SetIntraOpNumThreads(options, intra))) {
        return std::unexpected(*error);
    }
    // The caller's thread count applies inside an operator; across operators the count is fixed at
    // one.
    if (auto error = error_of(*runtime, api.SetInterOpNumThreads(options, 1))) {
        return std::unexpected(*error);
    }
    return SessionOptions(std::move(handle));
}

// Needs no check for a bound runtime, since existing options already carry one. Options that were
// moved from have lost their handle and must not be passed.
std::expected<Session, std::string> session_from_memory(const SessionOptions& options,
                                                        std::span<const uint8_t> model) {
    const ort::Runtime& runtime = *options.handle().runtime;
    const ort::Api& api = *runtime.api;
    auto handle = std::make_unique<Session::Handle>();
    handle->runtime = &runtime;
    if (auto error = error_of(
            runtime, api.CreateSessionFromArray(runtime.env, model.data(), model.size(),
                                                options.handle().options, &handle->session))) {
        return std::unexpected(*error);
    }
    // This is the runtime's shared default allocator, so it is borrowed and not released here. The
    // output names are allocated from it and must go back to it.
    ort::Allocator* allocator = nullptr;
    if (auto error = error_of(runtime, api.GetAllocatorWithDefaultOptions(&allocator))) {
        return std::unexpected(*error);
    }
    size_t count = 0;
    if (auto error = error_of(runtime, api.SessionGetOutputCount(handle->session, &count))) {
        return std::unexpected(*error);
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto error =
                error_of(runtime, api.SessionGetOutputName(handle->session, i, allocator, &name))) {
            return std::unexpected(*error);
        }
        // The name is copied before its memory is freed. The order of the names follows the output
        // index, which run relies on to pair names with values.
        names.emplace_back(name);
        if (auto error = error_of(runtime, api.AllocatorFree(allocator, name))) {
            return std::unexpected(*error);
        }
    }
    return Session(std::move(handle), std::move(names));
}

// Wraps the buffer as a tensor without copying its elements. The buffer moves into the holder,
// which keeps it alive for as long as the value points at it.
std::expected<Value, std::string> tensor_from_buffer(std::vector<int64_t> shape,
                                                     TensorBuffer buffer) {
    const ort::Runtime* runtime = ort::bound_runtime();
    if (runtime == nullptr) {
        return std::unexpected(NOT_BOUND);
    }
    // Brings booleans to exactly 0 or 1 before the runtime sees them: the bytes 0, 2 and 255
    // become 0, 1 and 1.
    if (auto* booleans = std::get_if<Booleans>(&buffer)) {
        for (uint8_t& value : booleans->values) {
            value = value != 0 ? 1 : 0;
        }
    }
    auto holder = std::make_shared<Value::Holder>();
    holder->runtime = runtime;
    // The buffer goes to its final place first, so the address taken below is that of the elements
    // the holder owns.
    TensorBuffer& owned = holder->owned.emplace(std::move(buffer));
    struct Layout {
        void* data;
        size_t bytes;
        ort::ElementType type;
    };
    // Picks address, size in bytes and element type by the buffer's alternative. The size counts
    // bytes rather than elements: three int64_t values give 24, three booleans give 3.
    const Layout layout = std::visit(
        [](auto& elements) -> Layout {
            using T = std::decay_t<decltype(elements)>;
            if constexpr (std::is_same_v<T, Booleans>) {
                return {elements.values.data(), elements.values.size(), ort::ELEMENT_BOOL};
            } else {
                using E = typename T::value_type;
                // Float is the starting value and the branches below override it. A new integer or
                // other element type in TensorBuffer needs its own branch, or it would be labelled
                // float.
                ort::ElementType type = ort::ELEMENT_FLOAT;
                if constexpr (std::is_same_v<E, int64_t>) {
                    type = ort::ELEMENT_INT64;
                } else if constexpr (std::is_same_v<E, int32_t>) {
                    type = ort::ELEMENT_INT32;
                } else if constexpr (std::is_same_v<E, int16_t>) {
                    type = ort::ELEMENT_INT16;
                } else if constexpr (std::is_same_v<E, int8_t>) {
                    type = ort::ELEMENT_INT8;
                }
                return {elements.data(), elements.size() * sizeof(E), type};
            }
        },
        owned);
    // The value keeps pointing at layout.data, whereas the dimensions are copied by the runtime,
    // so shape may end with this function.
    if (auto error =
            error_of(*runtime, runtime->api->CreateTensorWithDataAsOrtValue(
                                   runtime->cpu_memory, layout.data, layout.bytes, shape.data(),
                                   shape.size(), layout.type, &holder->value))) {
        return std::unexpected(*error);
    }
    return Value(std::move(holder));
}

// Feeds the named inputs to the session and returns all its outputs in the order of
// output_names(). The inputs are only borrowed, and the caller keeps them alive during the call.
std::expected<std::vector<NamedValue>, std::string> run(Session& session,
                                                        std::span<const NamedValue> inputs) {
    const ort::Runtime& runtime = *session.handle().runtime;
    // These arrays hold pointers into the inputs and the session's names, with name and value at
    // the same index.
    std::vector<const char*> input_names;
    std::vector<const ort::Value*> input_values;
    for (const auto& [name, value] : inputs) {
        input_names.push_back(name.c_str());
        input_values.push_back(value.holder().value);
    }
    std::vector<const char*> output_names;
    for (const std::string& name : session.output_names()) {
        output_names.push_back(name.c_str());
    }
    // A null entry asks the runtime to allocate that output itself.
    std::vector<ort::Value*> outputs(output_names.size(), nullptr);
    if (auto error = error_of(runtime, runtime.api->Run(session.handle().session, nullptr,
                                                        input_names.data(), input_values.data(),
                                                        input_values.size(), output_names.data(),
                                                        output_names.size(), outputs.data()))) {
        // A failed run may have filled some entries already. No holder owns them yet, so they are
        // released by hand.
        for (ort::Value* output : outputs) {
            if (output != nullptr) {
                runtime.api->ReleaseValue(output);
            }
        }
        return std::unexpected(*error);
    }
    std::vector<NamedValue> named;
    for (size_t i = 0; i < outputs.size(); ++i) {
        auto holder = std::make_shared<Value::Holder>();
        holder->runtime = &runtime;
        // From here the holder owns the output and releases it with the last Value that shares it.
        holder->value = outputs[i];
        named.emplace_back(session.output_names()[i], Value(std::move(holder)));
    }
    return named;
}

namespace {

// A tensor's element type, shape, element count and memory.
struct TensorLayout {
    ort::ElementType type{};
    std::vector<int64_t> shape;
    size_t count = 0;
    // Borrowed from the value, so it must not be used after the value is released.
    void* data = nullptr;
};

// Gathers what both readers below need. The caller supplies the text for a value that is no
// tensor, so the error names the operation that was tried.
std::expected<TensorLayout, std::string> tensor_layout(const Value& value,
                                                       std::string_view not_a_tensor) {
    const Value::Holder& holder = value.holder();
    const ort::Runtime& runtime = *holder.runtime;
    const ort::Api& api = *runtime.api;
    int is_tensor = 0;
    if (auto error = error_of(runtime, api.IsTensor(holder.value, &is_tensor))) {
        return std::unexpected(*error);
    }
    // Sequences and maps are values too, and have to be turned away before tensor information is
    // asked for.
    if (is_tensor == 0) {
        return std::unexpected(std::string(not_a_tensor));
    }
    ort::TensorTypeAndShapeInfo* raw_info = nullptr;
    if (auto error = error_of(runtime, api.GetTensorTypeAndShape(holder.value, &raw_info))) {
        return std::unexpected(*error);
    }
    // Takes over the information object once it exists, so each return below releases it.
    const std::unique_ptr<ort::TensorTypeAndShapeInfo,
                          void (*)(ort::TensorTypeAndShapeInfo*) noexcept>
        info(raw_info, api.ReleaseTensorTypeAndShapeInfo);
    TensorLayout layout;
    if (auto error = error_of(runtime, api.GetTensorElementType(info.get(), &layout.type))) {
        return std::unexpected(*error);
    }
    size_t rank = 0;
    if (auto error = error_of(runtime, api.GetDimensionsCount(info.get(), &rank))) {
        return std::unexpected(*error);
    }
    // The runtime writes rank dimensions into this memory, so it must be sized first. Shape {2, 3}
    // has rank 2 and count 6; a scalar has an empty shape and count 1.
    layout.shape.resize(rank);
    if (auto error = error_of(runtime, api.GetDimensions(info.get(), layout.shape.data(), rank))) {
        return std::unexpected(*error);
    }
    if (auto error = error_of(runtime, api.GetTensorShapeElementCount(info.get(), &layout.count))) {
        return std::unexpected(*error);
    }
    // The runtime offers only the mutable accessor; the elements are only read here.
    if (auto error = error_of(runtime, api.GetTensorMutableData(holder.value, &layout.data))) {
        return std::unexpected(*error);
    }
    return layout;
}

// The caller must have matched E to layout.type, as the cast checks nothing. A count of zero gives
// an empty vector.
template <typename E> std::vector<E> copied(const TensorLayout& layout) {
    const auto* first = static_cast<const E*>(layout.data);
    return std::vector<E>(first, first + layout.count);
}

} // namespace

// Gives a view without copying or converting. The span points into the value's memory, so the
// value must outlive the view.
std::expected<F32View, std::string> extract_f32(const Value& value) {
    auto layout = tensor_layout(value, "cannot read a value that is not a tensor as float32");
    if (!layout) {
        return std::unexpected(std::move(layout.error()));
    }
    // Reading other elements through a float pointer would give nonsense, so an int64 tensor ends
    // in "cannot read a tensor of int64 elements as float32".
    if (layout->type != ort::ELEMENT_FLOAT) {
        return std::unexpected("cannot read a tensor of " + element_name(layout->type) +
                               " elements as float32");
    }
    F32View view;
    view.shape = std::move(layout->shape);
    view.data = std::span<const float>(static_cast<const float*>(layout->data), layout->count);
    return view;
}

// Copies the elements, so the result stays valid after the value is gone. It accepts the same six
// element types that tensor_from_buffer can produce.
std::expected<TensorCopy, std::string> copy_tensor(const Value& value) {
    auto layout = tensor_layout(value, "cannot copy a value that is not a tensor");
    if (!layout) {
        return std::unexpected(std::move(layout.error()));
    }
    TensorCopy copy;
    copy.shape = layout->shape;
    switch (layout->type) {
    case ort::ELEMENT_FLOAT:
        copy.elements = copied<float>(*layout);
        break;
    case ort::ELEMENT_INT64:
        copy.elements = copied<int64_t>(*layout);
        break;
    case ort::ELEMENT_INT32:
        copy.elements = copied<int32_t>(*layout);
        break;
    case ort::ELEMENT_INT16:
        copy.elements = copied<int16_t>(*layout);
        break;
    case ort::ELEMENT_INT8:
        copy.elements = copied<int8_t>(*layout);
        break;
    case ort::ELEMENT_BOOL:
        // Booleans are read as one byte each, and the wrapper keeps them apart from numeric
        // elements.
        copy.elements = Booleans{copied<uint8_t>(*layout)};
        break;
    // Strings and float16, for example, end here with their name in the error.
    default:
        return std::unexpected("cannot copy a tensor of " + element_name(layout->type) +
                               " elements");
    }
    return copy;
}

} // namespace model_core::onnx
