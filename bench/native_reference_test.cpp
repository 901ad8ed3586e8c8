// The native reference against the scalar model, bit for bit, on frames whose rows split into the
// row pool's bands in every way the route has to get right: several blocks of rows per band, a
// partial last block, bands of one or two rows (whose filter waits for both neighbours), empty
// bands, one thread, and rows that end in a partial vector. The benchmarks check the two frame
// sizes they measure; this checks the edges of the split.
#include <gtest/gtest.h>

#include "bench/native_reference.h"
#include "bench/working_dq_params.h"
#include "pipeline/side_file_formats.h"
#include "tests/kernels/device_program.h"
#include "tests/support/camera_scene.h"

namespace {

// The set-up the benchmarks filter with ("DQ_params.txt" of bench/working_dq_params.h).
native::DqSetup working_setup(int dq_type) {
    DQ_params params = side_file_formats::parse_dq_params(working_dq_params_text()).values;
    params.DQ_type = static_cast<int16_t>(dq_type);
    const kernel_test::DqTables tables = kernel_test::library_tables(params);
    native::DqSetup dq;
    dq.definitions = kernel_test::model_definitions(params);
    dq.dq_type = dq_type;
    dq.expLUT = tables.expLUT;
    dq.mulLUT = tables.mulLUT;
    dq.ws1 = tables.ws1;
    dq.ws2 = tables.ws2;
    return dq;
}

struct Split {
    int width, height, threads;
    int zmode = 0;
    int dq_type = 1;
};

TEST(NativeReference, MatchesTheModelHoweverTheRowsSplit) {
    const Split splits[] = {
        {64, 40, 1},        // one band, five blocks
        {96, 37, 2},        // bands of 18 and 19 rows: partial last blocks
        {333, 97, 3},       // rows end in a partial vector
        {48, 20, 15},       // bands of one and two rows
        {40, 3, 4},         // an empty band, bands of one row, the first of them row 0
        {32, 1, 2},         // a frame of one row
        {80, 24, 3, 1},     // Z
        {80, 24, 3, 0, 0},  // the integer filter
        {1280, 16, 2},      // a wide frame
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(testing::Message()
                     << s.width << "x" << s.height << " on " << s.threads << " threads, zmode "
                     << s.zmode << ", DQ_type " << s.dq_type);
        const test_support::CameraScene scene = test_support::make_camera_scene(
            s.width, s.height, static_cast<uint32_t>(s.width * 131 + s.height));
        const native::DqSetup dq = working_setup(s.dq_type);
        native::RowPool pool(s.threads);
        native::FullDqRoute route(s.width, s.height, scene.coef.data(), s.zmode, dq, pool);
        // Twice: the second frame must not lean on what the first left in the route's rows.
        for (int frame = 0; frame < 2; ++frame)
            EXPECT_EQ(native::differences_from_model(route, scene.raw.data(), s.width, s.height,
                                                     scene.coef.data(), s.zmode, dq),
                      "");
    }
}

}  // namespace
