/*
 * Describes the slice of the ONNX Runtime C interface through which this core talks to the loaded
 * library. The loader looks up the exported entry point, asks the ApiBase for the function table,
 * and stores both in a Runtime together with the environment and memory description it creates.
 * Other code gets that Runtime from bound_runtime and calls through its table. Since the compiler
 * cannot compare these declarations with the library, a wrong slot or signature would show up only
 * as a bad call at run time.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Our own declarations of the ONNX Runtime C interface entries that this core calls. The
// library hands out a table of function pointers whose layout is fixed per interface version;
// each entry below sits at its published position (static_asserts), the others are padding.
// Every entry used here belongs to interface version 1, the oldest one holding them all.
namespace model_core::onnx::ort {

// Passed to GetApi by the loader, whose error text spells out version 1 separately; change the two
// together.
inline constexpr uint32_t API_VERSION = 1;

// Incomplete on purpose: the library creates and releases these objects, and this side only passes
// their pointers around. They are distinct from the classes of the same names in model_core::onnx.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct Value;
struct RunOptions;
struct MemoryInfo;
struct TensorTypeAndShapeInfo;
struct Allocator;

// Element types of tensors, as the runtime numbers them.
enum ElementType : int {
    ELEMENT_FLOAT = 1,
    ELEMENT_INT8 = 3,
    ELEMENT_INT16 = 5,
    ELEMENT_INT32 = 6,
    ELEMENT_INT64 = 7,
    ELEMENT_BOOL = 9,
};

inline constexpr int LOGGING_LEVEL_WARNING = 2;
inline constexpr int DEVICE_ALLOCATOR = 0;
inline constexpr int MEM_TYPE_DEFAULT = 0;

using StatusPtr = Status*;
using Unused = void*;

// The order of the members is the interface. Each padding array is named after the slots it
// covers, so unused_4_7 has four pointers and the next entry lands on 8. To use another entry,
// split the padding around it and add its assertion below. Entries returning StatusPtr give null
// on success, otherwise a status that the caller releases with ReleaseStatus.
struct Api {
    Unused unused_0_1[2];
    const char* (*GetErrorMessage)(const Status* status) noexcept;                     // 2
    StatusPtr (*CreateEnv)(int logging_level, const char* log_id, Env** out) noexcept; // 3
    Unused unused_4_7[4];
    StatusPtr (*CreateSessionFromArray)(const Env* env, const void* model_data, // 8
                                        size_t model_data_length, const SessionOptions* options,
                                        Session** out) noexcept;
    StatusPtr (*Run)(Session* session, const RunOptions* run_options, // 9
                     const char* const* input_names, const Value* const* inputs, size_t input_count,
                     const char* const* output_names, size_t output_count,
                     Value** outputs) noexcept;
    StatusPtr (*CreateSessionOptions)(SessionOptions** out) noexcept; // 10
    Unused unused_11_16[6];
    StatusPtr (*DisableMemPattern)(SessionOptions* options) noexcept; // 17
    Unused unused_18_23[6];
    StatusPtr (*SetIntraOpNumThreads)(SessionOptions* options, int count) noexcept; // 24
    StatusPtr (*SetInterOpNumThreads)(SessionOptions* options, int count) noexcept; // 25
    Unused unused_26_30[5];
    StatusPtr (*SessionGetOutputCount)(const Session* session, size_t* out) noexcept; // 31
    Unused unused_32_36[5];
    // The name is allocated through the given allocator, so it has to be given back with
    // AllocatorFree on that same allocator.
    StatusPtr (*SessionGetOutputName)(const Session* session, size_t index, // 37
                                      Allocator* allocator, char** out) noexcept;
    Unused unused_38_48[11];
    // Wraps the caller's memory without copying it, so the buffer must outlive the tensor.
    // data_length is in bytes, not elements.
    StatusPtr (*CreateTensorWithDataAsOrtValue)(const MemoryInfo* info, void* data, // 49
                                                size_t data_length, const int64_t* shape,
                                                size_t shape_length, ElementType type,
                                                Value** out) noexcept;
    StatusPtr (*IsTensor)(const Value* value, int* out) noexcept;         // 50
    StatusPtr (*GetTensorMutableData)(Value* value, void** out) noexcept; // 51
    Unused unused_52_59[8];
    StatusPtr (*GetTensorElementType)(const TensorTypeAndShapeInfo* info, // 60
                                      ElementType* out) noexcept;
    StatusPtr (*GetDimensionsCount)(const TensorTypeAndShapeInfo* info, size_t* out) noexcept;
    StatusPtr (*GetDimensions)(const TensorTypeAndShapeInfo* info, int64_t* values, // 62
                               size_t count) noexcept;
    Unused unused_63;
    StatusPtr (*GetTensorShapeElementCount)(const TensorTypeAndShapeInfo* info, // 64
                                            size_t* out) noexcept;
    // The returned info object belongs to the caller, who frees it with
    // ReleaseTensorTypeAndShapeInfo.
    StatusPtr (*GetTensorTypeAndShape)(const Value* value, // 65
                                       TensorTypeAndShapeInfo** out) noexcept;
    Unused unused_66_68[3];
    StatusPtr (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, // 69
                                     MemoryInfo** out) noexcept;
    Unused unused_70_75[6];
    StatusPtr (*AllocatorFree)(Allocator* allocator, void* pointer) noexcept; // 76
    Unused unused_77;
    StatusPtr (*GetAllocatorWithDefaultOptions)(Allocator** out) noexcept; // 78
    Unused unused_79_92[14];
    void (*ReleaseStatus)(Status* status) noexcept; // 93
    Unused unused_94;
    void (*ReleaseSession)(Session* session) noexcept; // 95
    void (*ReleaseValue)(Value* value) noexcept;       // 96
    Unused unused_97_98[2];
    void (*ReleaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo* info) noexcept; // 99
    void (*ReleaseSessionOptions)(SessionOptions* options) noexcept;              // 100
};

// Stops the build when an entry moves. With 8-byte pointers, Run at slot 9 must start at byte 72;
// one padding pointer too many would put it at 80.
#define TAVRIN_ORT_ENTRY_AT(name, index)                                                           \
    static_assert(offsetof(Api, name) == (index) * sizeof(void*), #name " is out of place")
TAVRIN_ORT_ENTRY_AT(GetErrorMessage, 2);
TAVRIN_ORT_ENTRY_AT(CreateEnv, 3);
TAVRIN_ORT_ENTRY_AT(CreateSessionFromArray, 8);
TAVRIN_ORT_ENTRY_AT(Run, 9);
TAVRIN_ORT_ENTRY_AT(CreateSessionOptions, 10);
TAVRIN_ORT_ENTRY_AT(DisableMemPattern, 17);
TAVRIN_ORT_ENTRY_AT(SetIntraOpNumThreads, 24);
TAVRIN_ORT_ENTRY_AT(SetInterOpNumThreads, 25);
TAVRIN_ORT_ENTRY_AT(SessionGetOutputCount, 31);
TAVRIN_ORT_ENTRY_AT(SessionGetOutputName, 37);
TAVRIN_ORT_ENTRY_AT(CreateTensorWithDataAsOrtValue, 49);
TAVRIN_ORT_ENTRY_AT(IsTensor, 50);
TAVRIN_ORT_ENTRY_AT(GetTensorMutableData, 51);
TAVRIN_ORT_ENTRY_AT(GetTensorElementType, 60);
TAVRIN_ORT_ENTRY_AT(GetDimensionsCount, 61);
TAVRIN_ORT_ENTRY_AT(GetDimensions, 62);
TAVRIN_ORT_ENTRY_AT(GetTensorShapeElementCount, 64);
TAVRIN_ORT_ENTRY_AT(GetTensorTypeAndShape, 65);
TAVRIN_ORT_ENTRY_AT(CreateCpuMemoryInfo, 69);
TAVRIN_ORT_ENTRY_AT(AllocatorFree, 76);
TAVRIN_ORT_ENTRY_AT(GetAllocatorWithDefaultOptions, 78);
TAVRIN_ORT_ENTRY_AT(ReleaseStatus, 93);
TAVRIN_ORT_ENTRY_AT(ReleaseSession, 95);
TAVRIN_ORT_ENTRY_AT(ReleaseValue, 96);
TAVRIN_ORT_ENTRY_AT(ReleaseTensorTypeAndShapeInfo, 99);
TAVRIN_ORT_ENTRY_AT(ReleaseSessionOptions, 100);
#undef TAVRIN_ORT_ENTRY_AT

// The library's one exported entry point returns this.
struct ApiBase {
    // Returns null for a version the library does not support.
    const Api* (*GetApi)(uint32_t version) noexcept;
    const char* (*GetVersionString)() noexcept;
};

using GetApiBaseFn = const ApiBase* (*)() noexcept;
// Exported beside the table: adds the CPU execution provider, with or without its arena.
using AppendCpuProviderFn = StatusPtr (*)(SessionOptions* options, int use_arena) noexcept;

// What a successful bind leaves for the rest of the process.
struct Runtime {
    // The table and base live inside the library, so these pointers hold only while it stays
    // loaded.
    const Api* api = nullptr;
    const ApiBase* base = nullptr;
    // Kept beside the table because it is looked up by symbol name and has no slot in Api.
    AppendCpuProviderFn append_cpu_provider = nullptr;
    Env* env = nullptr;
    MemoryInfo* cpu_memory = nullptr;
};

// The bound runtime, or null before the first successful bind.
const Runtime* bound_runtime() noexcept;

} // namespace model_core::onnx::ort
