// The two exported functions as a host calls them: through the shared library, with side files in
// the working directory and the log read back from the file logger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/routes.h"
#include "tests/api/host_fixture.h"
#include "tests/support/cl_fault.h"

using host_test::Host;
using host_test::model_output;
using host_test::random_raw_frame;

namespace {

// Drives the library through its two exports and judges each call by three things: the returned
// code, the exact log lines and the output pixels, which are compared with `model_output`. Each
// test starts from a fixture that has written good side files; tests of failure then remove or
// rewrite one of them. Several tests first provoke a failed initialisation, because that leaves a
// logger in which the initialisation done by a later transform can be followed. Two parameterised
// suites cover the order of the argument checks and the combinations of source and target type.
constexpr int kWidth = 37;  // odd, so that rows do not line up with any vector width
constexpr int kHeight = 9;
// 37 x 9 = 333 pixels. The refusal cases below reuse this product with swapped and with negated
// sides.
constexpr int kPixels = kWidth * kHeight;

// DQ parameters that really filter: the defaults scale every result by 0.
constexpr const char* kFilteringDqParams =
    "ShadowRegsDqScale 1\nShadowRegsDqDivShift 0\nShadowRegsMinWc 3\nShadowRegsDqKr 40\n"
    "ShadowRegsSpatWeight 2\nShadowRegsDqSigmaJ 1\n";

// Compares whole lines, trailing blank and newline included, because the log is expected to match
// character for character.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line)
            return true;
    return false;
}

// Each comparison adds 0 or 1, so repeated lines are all counted; the tests use this to see how
// many initialisations took place.
int count(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const auto& l : lines)
        n += l == line;
    return n;
}

// GoogleTest builds a new fixture for every test, so the side files are written afresh and a test
// may remove or replace them without affecting the next one.
class EntryPoints : public Host {
  protected:
    EntryPoints() {
        write_calibrations();
        write_dq_params(kFilteringDqParams);
    }
    std::vector<uint16_t> m_Input = random_raw_frame(kWidth, kHeight, 7);
    // The fill value marks pixels that nothing has written: a refused call must leave all of them
    // at 0xBEEF.
    std::vector<uint16_t> m_Output = std::vector<uint16_t>(kPixels, 0xBEEF);
};

}  // namespace

TEST_F(EntryPoints, InitLogsItsCallAndSucceeds) {
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 5), etSuccess);
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "PELROTransfromInit width = 37 height = 9 TargetType = 5\n");
    EXPECT_EQ(lines[1], "init_opencl enter \n");
    // The build line can be last only because the fixture's DQ parameters have a scale of 1; with
    // scale 0 a warning would follow it for this filtered target.
    EXPECT_EQ(lines.back(), "init_opencl MulLUT \n");
}

TEST_F(EntryPoints, FirstTransformWithoutInitInitialisesAfterAFailedInit) {
    // A failed initialisation leaves the logger in place, so the lazy path of the next transform
    // is visible in the log.
    remove("Zcoef.bin");
    // Target 6 needs the file just removed, while target 5, used by the transform below, does
    // without it. That is why the second initialisation succeeds although nothing has been
    // restored.
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 6), etFileNotFound);
    EXPECT_EQ(log().back(), "PELROTransfromInit fail \n");

    ASSERT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    const auto lines = log_after("PELROTransfromInit fail \n");
    ASSERT_GE(lines.size(), 2u);
    // "test" is logged when a transform initialises by itself; an explicit initialisation logs its
    // sizes instead. It thus tells the two paths apart.
    EXPECT_EQ(lines[0], "test \n");
    EXPECT_EQ(lines[1], "init_opencl enter \n");
    EXPECT_TRUE(contains(lines, "PELROTransfrom target type =5 \n"));
    EXPECT_EQ(m_Output, model_output(4, 5, kWidth, kHeight, m_Input));
}

TEST_F(EntryPoints, LazyInitialisationFailureReturnsItsCodeSilentlyAndRetries) {
    remove("Zcoef.bin");
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 6), etFileNotFound);
    EXPECT_EQ(PELROTransfrom(4, 6, kWidth, kHeight, m_Input.data(), m_Output.data()),
              etFileNotFound);
    auto after = log_after("PELROTransfromInit fail \n");
    // The comparison covers everything after the first failure, so it also proves that the lazy
    // path adds no "fail" line of its own.
    EXPECT_EQ(after, (std::vector<std::string>{"test \n", "init_opencl enter \n"}));

    write_calibrations();
    EXPECT_EQ(PELROTransfrom(4, 6, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    // One line for each of the two transforms: the failed attempt is not remembered as final, and
    // the second call starts over once the file is back.
    EXPECT_EQ(count(log(), "test \n"), 2);
    EXPECT_EQ(m_Output, model_output(4, 6, kWidth, kHeight, m_Input));
}

TEST_F(EntryPoints, NullOutputOnTheFirstCallStillInitialises) {
    remove("Zcoef.bin");
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 6), etFileNotFound);  // logger only
    // The null buffer is refused only after the pipeline has been built, so the call fails and yet
    // leaves the library initialised for target 5.
    EXPECT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), nullptr), etNullArgument);
    const auto lines = log_after("PELROTransfromInit fail \n");
    // LoopCount is 1 on a machine without a GPU device, 0 with one.
    EXPECT_TRUE(contains(lines, "build  CL_SUCCESS LoopCount = 0 \n") ||
                contains(lines, "build  CL_SUCCESS LoopCount = 1 \n"));
    EXPECT_EQ(lines.back(), "PELROTransfrom etNullArgument \n");

    // Initialised now: the next call transforms without building again.
    EXPECT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    // One line comes from the failed explicit call and one from the transform with the null
    // buffer. A third would mean that the last transform had built everything again.
    EXPECT_EQ(count(log(), "init_opencl enter \n"), 2);
}

// One refused call: the arguments to pass, the code to expect and the log line it must leave.
// `name` becomes part of the test's name, so it must be unique and consist of letters, digits and
// underscores.
struct Refusal {
    const char* name;
    int source_type, target_type, width, height;
    bool null_input, null_output;
    int expected;
    const char* line;  // last log line, or null when the call must add none after the type line
};

// GoogleTest finds this overload through the argument's type and prints the case's name instead of
// the raw bytes of the structure.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class Refusals : public EntryPoints, public ::testing::WithParamInterface<Refusal> {};

// The checks run in the order target type, null buffers, size, source type. Cases with "Before" in
// their name break two rules at once and expect the answer of the earlier one. The size cases rule
// out comparing pixel counts alone: 9 x 37 and -37 x -9 both give 333 like the valid frame, and
// 65536 x 65536 is 2^32, which wraps to 0 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    CheckOrder, Refusals,
    ::testing::Values(Refusal{"OtherTargetType", 4, 6, kWidth, kHeight, false, false,
                              etTargetTypeEconsist,
                              "PELROTransfrom etTargetTypeEconsist TargetType = 6 \n"},
                      Refusal{"TargetTypeBeforeNullBuffer", 4, 6, kWidth, kHeight, true, true,
                              etTargetTypeEconsist,
                              "PELROTransfrom etTargetTypeEconsist TargetType = 6 \n"},
                      Refusal{"NullInput", 4, 5, kWidth, kHeight, true, false, etNullArgument,
                              "PELROTransfrom etNullArgument \n"},
                      Refusal{"NullBeforeSize", 4, 5, 0, kHeight, false, true, etNullArgument,
                              "PELROTransfrom etNullArgument \n"},
                      Refusal{"ZeroWidth", 4, 5, 0, kHeight, false, false, etFailure,
                              "PELROTransfrom etFailure wrong size \n"},
                      Refusal{"ZeroHeight", 4, 5, kWidth, 0, false, false, etFailure,
                              "PELROTransfrom etFailure wrong size \n"},
                      Refusal{"SizeBeforeSource", 2, 5, 0, 0, false, false, etFailure,
                              "PELROTransfrom etFailure wrong size \n"},
                      Refusal{"OtherSizeSamePixelCount", 4, 5, kHeight, kWidth, false, false,
                              etFailure, "PELROTransfrom etFailure wrong size \n"},
                      Refusal{"LargerFrame", 4, 5, kWidth + 1, kHeight, false, false, etFailure,
                              "PELROTransfrom etFailure wrong size \n"},
                      Refusal{"NegativeSizes", 4, 5, -kWidth, -kHeight, false, false, etFailure,
                              "PELROTransfrom etFailure wrong size \n"},
                      Refusal{"OverflowingSize", 4, 5, 65536, 65536, false, false, etFailure,
                              "PELROTransfrom etFailure wrong size \n"},
                      Refusal{"UnknownSource", 2, 5, kWidth, kHeight, false, false, etFailure,
                              "PELROTransfrom etFailure wrong src \n"},
                      Refusal{"NegativeSource", -1, 5, kWidth, kHeight, false, false, etFailure,
                              "PELROTransfrom etFailure wrong src \n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Initialises for target 5 with the valid size first, so that each case differs from an acceptable
// call only in what it is meant to break.
TEST_P(Refusals, AreLoggedAndChangeNothing) {
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 5), etSuccess);
    const Refusal& r = GetParam();
    const std::size_t before = log().size();
    EXPECT_EQ(PELROTransfrom(r.source_type, r.target_type, r.width, r.height,
                             r.null_input ? nullptr : m_Input.data(),
                             r.null_output ? nullptr : m_Output.data()),
              r.expected);
    const auto lines = log();
    // Exactly one more line: the refusal replaces the usual target type line and does not follow
    // it.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), r.line);
    EXPECT_EQ(m_Output, std::vector<uint16_t>(kPixels, 0xBEEF));  // no device work

    // The pipeline is untouched: a valid call still works.
    EXPECT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    EXPECT_EQ(m_Output, model_output(4, 5, kWidth, kHeight, m_Input));
}

// Every cell of the routing table: source types down, the initialised target type across.
class Routes : public EntryPoints, public ::testing::WithParamInterface<int> {};

// The upper bound is exclusive, so the targets run from 0 to 9.
INSTANTIATE_TEST_SUITE_P(TargetTypes, Routes, ::testing::Range(0, 10));

TEST_P(Routes, EachCellRunsItsRunnerOrAnswers3) {
    const int target = GetParam();
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, target), etSuccess);
    for (int source : {PELRO_SOURCE_RANGE, PELRO_SOURCE_RANGE_ALT, PELRO_SOURCE_RAW,
                       PELRO_SOURCE_RAW_ALT, PELRO_SOURCE_DECODED}) {
        SCOPED_TRACE("source type " + std::to_string(source));
        // The expectation comes from the library's own table. The test therefore checks that the
        // exports act on the table, not which cells the table serves; a served cell is checked
        // further by comparing its pixels with the model.
        const bool served = pelro::route_for(source, target) != pelro::Route::None;
        // Post-range and post-decode routes get inputs of their own kind.
        std::vector<uint16_t> input = m_Input;
        // Decoded input keeps its low 13 bits, so its values lie between 0 and 8191; a word such
        // as 0xBEEF becomes 0x1EEF.
        if (source == PELRO_SOURCE_DECODED)
            for (auto& w : input)
                w = static_cast<uint16_t>(w & 0x1FFF);
        // Filled anew for each source type, since pixels left by a served route would hide whether
        // an unserved one wrote anything.
        std::vector<uint16_t> output(kPixels, 0xBEEF);
        const std::size_t before = log().size();
        const int result =
            PELROTransfrom(source, target, kWidth, kHeight, input.data(), output.data());
        if (!served) {
            EXPECT_EQ(result, etUnsupportedTarget);
            const auto lines = log();
            // Stops the test on a mismatch, so that the last line is compared only when it is
            // known to belong to this call.
            ASSERT_EQ(lines.size(), before + 1);  // the type line and nothing after it
            EXPECT_EQ(lines.back(),
                      "PELROTransfrom target type =" + std::to_string(target) + " \n");
            EXPECT_EQ(output, std::vector<uint16_t>(kPixels, 0xBEEF));
            continue;
        }
        ASSERT_EQ(result, etSuccess);
        EXPECT_EQ(output, model_output(source, target, kWidth, kHeight, input));
    }
}

// Both coefficient files are gone before the first call, so success shows that target 4 neither
// loads them at initialisation nor misses them when it runs.
TEST_F(EntryPoints, ColumnTargetNeedsNoCoefficientFile) {
    remove("Rcoef.bin");
    remove("Zcoef.bin");
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 4), etSuccess);
    ASSERT_EQ(PELROTransfrom(5, 4, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    EXPECT_EQ(m_Output, model_output(5, 4, kWidth, kHeight, m_Input));
    const auto lines = log_after("PELROTransfrom target type =4 \n");
    // The full list is compared, so any additional line between or after the two would fail the
    // test.
    EXPECT_EQ(lines, (std::vector<std::string>{"start running decode \n", "end decode \n"}));
}

TEST_F(EntryPoints, MissingZFileFailsInitWithItsLine) {
    remove("Zcoef.bin");
    EXPECT_EQ(PELROTransfromInit(kWidth, kHeight, 6), etFileNotFound);
    // The whole log is compared: a missing file is reported by the return code and the general
    // "fail" line, with no line that names the file. The absence of "test" also confirms that an
    // explicit initialisation does not take the lazy path.
    EXPECT_EQ(log(),
              (std::vector<std::string>{"PELROTransfromInit width = 37 height = 9 TargetType = 6\n",
                                        "init_opencl enter \n", "PELROTransfromInit fail \n"}));
}

TEST_F(EntryPoints, SecondInitSwitchesTheTargetType) {
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 5), etSuccess);
    ASSERT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 1), etSuccess);
    // Target 5 worked a moment ago, so this refusal proves that the second initialisation replaced
    // the first. A transform with another target type is turned away and does not switch the
    // pipeline by itself.
    EXPECT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), m_Output.data()),
              etTargetTypeEconsist);
    ASSERT_EQ(PELROTransfrom(4, 1, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    EXPECT_EQ(m_Output, model_output(4, 1, kWidth, kHeight, m_Input));
}

TEST_F(EntryPoints, SecondInitChangesTheFrameSize) {
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 0), etSuccess);
    const auto larger = random_raw_frame(64, 5, 3);
    std::vector<uint16_t> out(larger.size());
    // The buffers do hold 64 x 5 = 320 pixels; the call is refused because the library is still
    // set up for 37 x 9. Only a new initialisation changes the size.
    EXPECT_EQ(PELROTransfrom(4, 0, 64, 5, larger.data(), out.data()), etFailure);
    ASSERT_EQ(PELROTransfromInit(64, 5, 0), etSuccess);
    ASSERT_EQ(PELROTransfrom(4, 0, 64, 5, larger.data(), out.data()), etSuccess);
    EXPECT_EQ(out, model_output(4, 0, 64, 5, larger));
}

// Guards against falling back to the earlier pipeline: after a successful start with target 5, a
// failed switch to target 6 must discard the old state too.
TEST_F(EntryPoints, FailedReinitialisationLeavesTheLibraryUninitialised) {
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 5), etSuccess);
    remove("Zcoef.bin");
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 6), etFileNotFound);
    // The next transform initialises again, with its own target type.
    ASSERT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    // Pixels alone could not show this, as the old pipeline for target 5 would have produced the
    // same ones; the "test" line proves that a new initialisation took place.
    EXPECT_EQ(log_after("PELROTransfromInit fail \n")[0], "test \n");
    EXPECT_EQ(m_Output, model_output(4, 5, kWidth, kHeight, m_Input));
}

TEST_F(EntryPoints, InvalidSizesAreRefusedAtInitialisation) {
    // Covers a zero on either side, two negatives whose product 16 looks valid, 2^32 that wraps to
    // 0, and 46341 x 46341 = 2147488281, just above the largest signed 32-bit value 2147483647
    // (46340 squared would still fit). Each side and the product therefore need checks of their
    // own.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-4, -4}, {65536, 65536}, {46341, 46341}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        EXPECT_EQ(PELROTransfromInit(w, h, 4), etFailure);
        EXPECT_EQ(log().back(), "PELROTransfromInit fail \n");
    }
}

TEST_F(EntryPoints, DeviceFailureDuringATransformReturns2AndTheNextOneWorks) {
    REQUIRE_CL_FAULT_SHIM();
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 5), etSuccess);
    test_support::ScopedEnv fault(test_support::kClFaultVariable,
                                  test_support::cl_fault("clEnqueueNDRangeKernel", 2, -5).c_str());
    EXPECT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), m_Output.data()), etFailure);
    // The logged text holds the failing call as written in the library's source, spacing included,
    // so reformatting that call changes this line. The -5 is the code handed to `cl_fault`.
    EXPECT_EQ(log().back(),
              "OpenCL Error: 'clEnqueueNDRangeKernel(queue, kernel_dq, 1, NULL, "
              "&global_work_size, NULL , 0, NULL, NULL)' returned -5!\n");
    // `fault` is still in scope here, so the transform has to succeed with the variable set. It
    // also shows that a device error does not cost the library its initialisation arguments: no
    // new explicit call is needed.
    ASSERT_EQ(PELROTransfrom(4, 5, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    EXPECT_EQ(m_Output, model_output(4, 5, kWidth, kHeight, m_Input));
}

// The DQ scale warning comes with an initialisation of a filtered target only, on both paths.
TEST_F(EntryPoints, FilteredTargetWithScaleZeroIsWarnedAboutAtInitialisation) {
    const std::string warning_start =
        "DQ params : ShadowRegsDqScale = 0 makes every filtered pixel 0";
    remove("DQ_params.txt");  // the defaults: scale 0
    // Counts over the whole log so far, so the expected numbers below are running totals: 0, 1, 2,
    // 2, 2. Searching backwards from position 0 can match only at the start of a line, which makes
    // this a prefix test.
    const auto warnings = [&] {
        int n = 0;
        for (const std::string& line : log())
            n += line.rfind(warning_start, 0) == 0;
        return n;
    };
    // A failed initialisation leaves the logger in place for the lazy path that follows.
    remove("Zcoef.bin");
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 6), etFileNotFound);
    // The failed initialisation gives no warning, although the target is a filtered one and the
    // scale is already 0.
    EXPECT_EQ(warnings(), 0);
    write_calibrations();
    ASSERT_EQ(PELROTransfrom(4, 6, kWidth, kHeight, m_Input.data(), m_Output.data()), etSuccess);
    EXPECT_EQ(warnings(), 1);
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 5), etSuccess);
    EXPECT_EQ(warnings(), 2);
    // The warning comes after all the build lines, as the last line of the initialisation.
    EXPECT_EQ(log().back().rfind(warning_start, 0), 0u);
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 1), etSuccess);  // unfiltered Z
    // Still 2, with the scale still 0: the target decides, and an unfiltered one has no use for
    // the scale.
    EXPECT_EQ(warnings(), 2);
    write_dq_params(kFilteringDqParams);
    ASSERT_EQ(PELROTransfromInit(kWidth, kHeight, 6), etSuccess);
    // Here the target is filtered again but the scale is 1, so both conditions have now been
    // tested separately. It also shows that the parameter file is read again at each
    // initialisation.
    EXPECT_EQ(warnings(), 2);
}
