// The DQ weight tables: the entries the filter depends on, their shape, what a second
// initialisation keeps, the progress lines and the allocation of the reciprocal table.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "pipeline/pipeline.h"
#include "tests/support/test_support.h"

namespace {

// Read by the replaced operator below, which serves the whole test program, so a test must reset
// it right after the call it is meant to fail.
bool g_FailArrayAllocations = false;

}  // namespace

// Lets a test make the table builder's allocation fail; otherwise the ordinary allocation.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_FailArrayAllocations)
        return nullptr;
    try {
        // Forwards to the throwing form, so the memory can be released with the ordinary delete[];
        // the catch keeps the promise of the nothrow form to return null.
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Runs the table builder on the global pipeline context and owns the reciprocal tables it
// allocates, since a rebuild does not free the previous one. The range weights live in the context
// itself and are overwritten in place, so a test that compares two builds has to copy them first.
class DqTables : public ::testing::Test {
  protected:
    void SetUp() override { g_PipelineContext.log_wrapper = &m_Capture.wrapper; }
    // Clears both pointers because the tables are freed here and the log wrapper dies with the
    // fixture.
    void TearDown() override {
        for (int32_t* table : m_Built)
            delete[] table;
        g_PipelineContext.MulLUT = nullptr;
        g_PipelineContext.log_wrapper = nullptr;
    }

    void build(int16_t dq_type) {
        g_PipelineContext.DQ_params_obj.DQ_type = dq_type;
        // On failure this leaves only build, before the push, so a table kept from an earlier
        // build is not listed and freed twice.
        ASSERT_TRUE(build_dq_tables());
        m_Built.push_back(g_PipelineContext.MulLUT);
    }

    struct Row {
        int index;
        int32_t entry;
    };
    static void expect_rows(const int32_t* table, std::initializer_list<Row> rows) {
        for (const Row& row : rows)
            EXPECT_EQ(table[row.index], row.entry) << "entry " << row.index;
    }
    // Index of the first entry below the first one, and the table never rises.
    static int first_fall(const int32_t* table, int entries) {
        // Stays -1 if the table is flat.
        int fall = -1;
        for (int j = 1; j < entries; ++j) {
            EXPECT_LE(table[j], table[j - 1]) << "entry " << j;
            if (fall < 0 && table[j] < table[0])
                fall = j;
        }
        return fall;
    }

    test_support::CapturingWrapper m_Capture;
    std::vector<int32_t*> m_Built;
};

// The dq variant caps its index at 127, so only 128 entries matter. From entry 125 on, a tap adds
// no weight to the mean.
TEST_F(DqTables, RangeWeightsForDq) {
    build(0);
    const int32_t* exp = g_PipelineContext.ExpLUT;
    expect_rows(exp, {{0, 127},
                      {1, 127},
                      {5, 127},
                      {6, 126},
                      {10, 124},
                      {20, 112},
                      {40, 77},
                      {64, 35},
                      {100, 5},
                      {116, 1},
                      {124, 1},
                      {125, 0},
                      {127, 0}});
    EXPECT_EQ(first_fall(exp, 128), 6);
    EXPECT_EQ(std::find(exp, exp + 128, 0) - exp, 125);
}

TEST_F(DqTables, RangeWeightsForDqNew) {
    build(1);
    const int32_t* exp = g_PipelineContext.ExpLUT;
    expect_rows(exp, {{0, 4095},
                      {1, 4095},
                      {64, 4090},
                      {100, 4083},
                      {256, 4014},
                      {512, 3781},
                      {1024, 2974},
                      {2048, 1138},
                      {3000, 262},
                      {4000, 31},
                      {4095, 24}});
    EXPECT_EQ(first_fall(exp, MAX_LUT_EXP), 29);
    // Unlike the dq table this one never reaches 0, so even a difference capped at index 4095
    // keeps a weight of 24 before the shifts.
    EXPECT_GT(*std::min_element(exp, exp + MAX_LUT_EXP), 0);
}

// A negative type shows that the choice is made against zero, not by comparing with 1.
TEST_F(DqTables, AnyNonZeroTypeSelectsTheDqNewTable) {
    build(-3);
    EXPECT_EQ(g_PipelineContext.ExpLUT[0], 4095);
    EXPECT_EQ(g_PipelineContext.ExpLUT[4095], 24);
}

TEST_F(DqTables, ReinitialisationForDqKeepsTheHighDqNewEntries) {
    build(1);
    // Copied before the second build, which rewrites the first 128 entries of the same array.
    const std::vector<int32_t> dqNew(g_PipelineContext.ExpLUT,
                                     g_PipelineContext.ExpLUT + MAX_LUT_EXP);
    build(0);
    const int32_t* exp = g_PipelineContext.ExpLUT;
    EXPECT_EQ(exp[0], 127);
    EXPECT_EQ(exp[127], 0);
    EXPECT_EQ(std::vector<int32_t>(exp + 128, exp + MAX_LUT_EXP),
              std::vector<int32_t>(dqNew.begin() + 128, dqNew.end()));
}

// Entry n is 16384 / n rounded to nearest, so 5 gives 3276.8 and is stored as 3277; entry 1 is
// 16383 instead of 16384. Entries 10922 and 10923 lie on either side of the quotient 1.5, where
// the value drops from 2 to 1.
TEST_F(DqTables, Reciprocals) {
    build(0);
    expect_rows(g_PipelineContext.MulLUT, {{0, 0},
                                           {1, 16383},
                                           {2, 8192},
                                           {3, 5461},
                                           {4, 4096},
                                           {5, 3277},
                                           {6, 2731},
                                           {7, 2341},
                                           {100, 164},
                                           {1000, 16},
                                           {10922, 2},
                                           {10923, 1},
                                           {11475, 1}});
    // Starts at entry 1, because the 0 in entry 0 would break the check that the table never
    // rises. The result counts from there, so 1 means entry 2.
    EXPECT_EQ(first_fall(g_PipelineContext.MulLUT + 1, MUL_LUT_SIZE - 1), 1);
}

TEST_F(DqTables, WindowOffsetsAndSpatialShifts) {
    build(1);
    const int32_t ws1Row[] = {2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
    const int32_t ws2Row[] = {4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4};
    const int32_t ws3Row[] = {7, 7, 7, 7, 7, 7, 0, 0, 0, 7, 7, 7, 7, 7, 7};
    const PipelineContext& ctx = g_PipelineContext;
    for (int k = 0; k < DQ_WINDOW_CELLS; ++k) {
        // Cells run row by row: k = 17 is column 2 of the middle row, so WinDy is 0 and WinDx is
        // -5. The expected shifts depend on the column alone and repeat in all three rows.
        const int column = k % DQ_WINDOW_COLUMNS;
        SCOPED_TRACE(k);
        EXPECT_EQ(ctx.WinDy[k], k / DQ_WINDOW_COLUMNS - 1);
        EXPECT_EQ(ctx.WinDx[k], column - 7);
        EXPECT_EQ(ctx.WS[0][k], 0);
        EXPECT_EQ(ctx.WS[1][k], ws1Row[column]);
        EXPECT_EQ(ctx.WS[2][k], ws2Row[column]);
        EXPECT_EQ(ctx.WS[3][k], ws3Row[column]);
    }
}

TEST_F(DqTables, LogsThreeProgressLines) {
    build(1);
    // Has to be an assertion that stops the test, as the loop below indexes three lines.
    ASSERT_EQ(m_Capture.logger.lines.size(), 3u);
    const char* texts[] = {"init_opencl ExpLUT \n", "init_opencl MulLUT \n",
                           "init_opencl MulLUT \n"};
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(m_Capture.logger.lines[n].text, texts[n]);
        EXPECT_EQ(m_Capture.logger.lines[n].level, LOG_LEVEL_INFO);
        EXPECT_EQ(m_Capture.logger.lines[n].category, LOG_CAT_MARKER);
    }
}

TEST_F(DqTables, EachBuildAllocatesANewReciprocalTableAndLeavesTheOldOne) {
    build(0);
    int32_t* first = g_PipelineContext.MulLUT;
    build(0);
    // The first table is still allocated at this point, so the allocator cannot hand out its
    // address again.
    EXPECT_NE(g_PipelineContext.MulLUT, first);
    EXPECT_EQ(first[1], 16383) << "the previous table is still intact";
}

TEST_F(DqTables, FailedAllocationIsReportedAndChangesNothing) {
    build(1);
    int32_t* kept = g_PipelineContext.MulLUT;
    // Drops the lines of the successful build, so that the final check sees only what the failed
    // one logged.
    m_Capture.logger.clear();
    // Asks for the other table type, so that a partial rebuild would show: entry 0 would turn from
    // 4095 into 127.
    g_PipelineContext.DQ_params_obj.DQ_type = 0;
    g_FailArrayAllocations = true;
    // Called directly because build asserts success. The flag is reset before the first
    // expectation, so a failed check cannot leave it set.
    const bool built = build_dq_tables();
    g_FailArrayAllocations = false;
    EXPECT_FALSE(built);
    EXPECT_EQ(g_PipelineContext.MulLUT, kept);
    EXPECT_EQ(g_PipelineContext.ExpLUT[0], 4095) << "the tables of the previous build stay";
    EXPECT_TRUE(m_Capture.logger.lines.empty());
}

}  // namespace
