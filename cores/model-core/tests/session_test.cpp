#include "model_core/onnx/identity.hpp"
#include "model_core/onnx/session.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace session_test {

using namespace model_core::onnx;
using namespace model_core::testing;

// The runtime library itself keeps one small block from creating its environment that it
// never frees, even when the environment is released. It is loaded through its verified
// descriptor, so its frames carry that name; leaks found only there are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:/proc/self/fd/\n";
}

namespace {

// Binds the real library in this process (the same identity every time) and writes the
// stand-in model: inputs a..f of six element types, outputs "sum" (float32) and "doubled"
// (int64).
class RuntimeSession : public ::testing::Test {
protected:
    void SetUp() override {
        const auto runtime = identity::identify_runtime_library(runtime_library());
        ASSERT_TRUE(runtime) << runtime.error().message();
        const auto bound = identity::verify_and_bind(*runtime);
        ASSERT_TRUE(bound) << bound.error().message();
        const std::filesystem::path model = temp_ / "model.onnx";
        ASSERT_TRUE(run_program({"/usr/bin/python3",
                                 std::string(TAVRIN_TEST_DATA_DIR) + "/make_test_model.py",
                                 model.string()}));
        model_bytes_ = read_file(model);
        ASSERT_FALSE(model_bytes_.empty());
    }

    Session open(uint32_t threads) {
        auto options = identity::session_options(threads);
        EXPECT_TRUE(options) << options.error();
        auto session = session_from_memory(*options, model_bytes_);
        EXPECT_TRUE(session) << session.error();
        return std::move(*session);
    }

    static Value tensor(TensorBuffer buffer) {
        auto value = tensor_from_buffer({2, 3}, std::move(buffer));
        EXPECT_TRUE(value) << value.error();
        return *value;
    }

    static std::vector<NamedValue> inputs(Value a) {
        return {{"a", std::move(a)},
                {"b", tensor(std::vector<int64_t>{10, 20, 30, 40, 50, 60})},
                {"c", tensor(std::vector<int32_t>{100, 200, 300, 400, 500, 600})},
                {"d", tensor(std::vector<int16_t>{-1, -2, -3, -4, -5, -6})},
                {"e", tensor(std::vector<int8_t>{-100, 0, 100, 1, 2, 3})},
                {"f", tensor(Booleans{{1, 0, 7, 0, 0, 1}})}};
    }

    TempDir temp_;
    std::vector<uint8_t> model_bytes_;
};

std::vector<float> values_of(const F32View& view) {
    return {view.data.begin(), view.data.end()};
}

} // namespace

TEST_F(RuntimeSession, RunsAModelWithInputsOfEveryElementType) {
    for (const uint32_t threads : {0u, 2u}) {
        Session session = open(threads);
        EXPECT_EQ(session.output_names(), (std::vector<std::string>{"sum", "doubled"}));
        const auto a = tensor(std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f});
        const auto outputs = run(session, inputs(a));
        ASSERT_TRUE(outputs) << outputs.error();
        ASSERT_EQ(outputs->size(), 2u);
        EXPECT_EQ((*outputs)[0].first, "sum");
        EXPECT_EQ((*outputs)[1].first, "doubled");
        const auto sum = extract_f32((*outputs)[0].second);
        ASSERT_TRUE(sum) << sum.error();
        EXPECT_EQ(sum->shape, (std::vector<int64_t>{2, 3}));
        // a + b + c + d + e + f, the booleans read as 0 or 1.
        EXPECT_EQ(values_of(*sum),
                  (std::vector<float>{10.5f, 219.5f, 430.5f, 440.5f, 551.5f, 663.5f}));
        // An int64 output is no float32 tensor.
        const auto doubled = extract_f32((*outputs)[1].second);
        ASSERT_FALSE(doubled);
        EXPECT_EQ(doubled.error(), "cannot read a tensor of int64 elements as float32");
    }
}

TEST_F(RuntimeSession, AnOutputPassedBackAsAnInputIsShared) {
    Session session = open(2);
    const auto first = run(session, inputs(tensor(std::vector<float>(6, 0.0f))));
    ASSERT_TRUE(first) << first.error();
    const Value sum = (*first)[0].second;
    const float* elements = extract_f32(sum)->data.data();
    std::vector<NamedValue> again = inputs(sum);
    // The input is the very same value, not a copy of it.
    EXPECT_EQ(again[0].second, (*first)[0].second);
    const auto second = run(session, again);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(values_of(*extract_f32((*second)[0].second)),
              (std::vector<float>{20.0f, 436.0f, 856.0f, 874.0f, 1094.0f, 1316.0f}));
    // The first output is untouched and still lives where it was.
    EXPECT_EQ(extract_f32(sum)->data.data(), elements);
    EXPECT_EQ(values_of(*extract_f32(sum)),
              (std::vector<float>{10.0f, 218.0f, 428.0f, 437.0f, 547.0f, 658.0f}));
}

TEST_F(RuntimeSession, ReportsTheRuntimesMessages) {
    Session session = open(1);
    std::vector<NamedValue> wrong = inputs(tensor(std::vector<float>(6, 1.0f)));
    wrong[0].first = "nonexistent_input";
    const auto failed = run(session, wrong);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("nonexistent_input"), std::string::npos) << failed.error();

    // A buffer shorter than its shape.
    const auto short_buffer = tensor_from_buffer({2, 3}, std::vector<float>(5, 0.0f));
    ASSERT_FALSE(short_buffer);
    EXPECT_FALSE(short_buffer.error().empty());

    // Bytes that are no model.
    const auto options = identity::session_options(1);
    ASSERT_TRUE(options);
    const std::vector<uint8_t> garbage{1, 2, 3, 4, 5};
    const auto broken = session_from_memory(*options, garbage);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty());
}

TEST_F(RuntimeSession, CopiesTensorsOfEveryElementTypeBack) {
    Session session = open(1);
    const std::vector<NamedValue> given = inputs(tensor(std::vector<float>{1, 2, 3, 4, 5, 6}));
    for (const auto& [name, value] : given) {
        const auto copy = copy_tensor(value);
        ASSERT_TRUE(copy) << name << ": " << copy.error();
        EXPECT_EQ(copy->shape, (std::vector<int64_t>{2, 3})) << name;
        EXPECT_EQ(copy->elements.index(), size_t(name[0] - 'a')) << name;
    }
    EXPECT_EQ(std::get<std::vector<int16_t>>(copy_tensor(given[3].second)->elements),
              (std::vector<int16_t>{-1, -2, -3, -4, -5, -6}));
    // Booleans come back as 0 or 1.
    EXPECT_EQ(std::get<Booleans>(copy_tensor(given[5].second)->elements).values,
              (std::vector<uint8_t>{1, 0, 1, 0, 0, 1}));
    // An output the run made is copied the same way.
    const auto outputs = run(session, given);
    ASSERT_TRUE(outputs) << outputs.error();
    const auto doubled = copy_tensor((*outputs)[1].second);
    ASSERT_TRUE(doubled) << doubled.error();
    EXPECT_EQ(doubled->elements.index(), 1u);
}

} // namespace session_test
