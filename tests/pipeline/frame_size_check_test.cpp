// The frame-size check on the synthetic scenes: every scene at its own size looks right, as raw and
// as decoded words, with and without scattered mis-decoded pixels; the sizes that fit the same
// words but cut or join the camera rows look wrong; the sizes it names for a file include the true
// one; frames it cannot judge say so.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "include/PELROFormatTransformer.h"
#include "pipeline/frame_size_check.h"
#include "tools/synth/ideal_rig.h"
#include "tools/synth/scene.h"

namespace {

using pelro::synth::SceneKind;
using Words = std::vector<uint16_t>;

// The scene as the rig at `width` x `height` sees it (the default field of view at every size).
Words raw_scene(SceneKind kind, int width, int height) {
    pelro::synth::IdealRig rig = pelro::synth::default_rig(width, height);
    return pelro::synth::render_scene(kind, rig).raw;
}

// Raw words turned into decoded ones: the plain stripe in bits 0..9, the jump code kept.
Words decoded(const Words& raw) {
    Words words;
    for (const uint16_t word : raw) {
        unsigned gray = 0;
        for (int bit = 0; bit < 9; ++bit) {
            gray |= ((word >> bit) & 1u) << (8 - bit);
        }
        unsigned stripe = 0;
        for (unsigned shift = gray; shift != 0; shift >>= 1) {
            stripe ^= shift;
        }
        words.push_back(static_cast<uint16_t>((word & 0x1c00u) | stripe));
    }
    return words;
}

// One valid pixel in a hundred with a random column, as a camera's decode errors give.
Words with_decode_errors(Words words) {
    std::mt19937 random(7);
    for (uint16_t& word : words) {
        if (((word >> 10) & 7u) != 7u && random() % 100 == 0) {
            word = static_cast<uint16_t>((word & 0x1c00u) | (random() % 512));
        }
    }
    return words;
}

struct Size {
    int width;
    int height;
};

std::string text(Size size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

const char* name(SceneKind kind) {
    static std::string names[4];
    return (names[static_cast<int>(kind)] = pelro::synth::scene_name(kind)).c_str();
}

TEST(FrameSizeCheck, EverySceneLooksRightAtItsSize) {
    for (const Size size : {Size{640, 480}, Size{320, 240}, Size{160, 120}, Size{1280, 1024}}) {
        for (const SceneKind kind : pelro::synth::all_scenes()) {
            const Words raw = raw_scene(kind, size.width, size.height);
            const struct {
                const char* what;
                Words words;
                int source;
            } forms[] = {{"raw", raw, PELRO_SOURCE_RAW},
                         {"raw, alternate code", raw, PELRO_SOURCE_RAW_ALT},
                         {"decoded", decoded(raw), PELRO_SOURCE_DECODED},
                         {"raw with decode errors", with_decode_errors(raw), PELRO_SOURCE_RAW},
                         {"decoded with decode errors", with_decode_errors(decoded(raw)),
                          PELRO_SOURCE_DECODED}};
            for (const auto& form : forms) {
                SCOPED_TRACE(text(size) + " " + name(kind) + " " + form.what);
                EXPECT_EQ(pelro_check_frame_size(form.words.data(), form.words.size(), size.width,
                                                 size.height, form.source),
                          pelroSizeLooksRight);
            }
        }
    }
}

// Every size that fits one 640 x 480 frame's words, but with other rows, looks wrong.
TEST(FrameSizeCheck, SizesThatCutOrJoinRowsLookWrong) {
    const Size wrong[] = {{320, 240},  {1280, 240}, {320, 960}, {1280, 120}, {480, 640},
                          {600, 512},  {800, 384},  {960, 320}, {160, 480},  {2560, 120},
                          {200, 1536}, {80, 3840},  {40, 7680}};
    for (const SceneKind kind : pelro::synth::all_scenes()) {
        const Words raw = raw_scene(kind, 640, 480);
        for (const auto& [what, words, source] :
             {std::tuple{"raw", raw, PELRO_SOURCE_RAW},
              std::tuple{"decoded", decoded(raw), PELRO_SOURCE_DECODED},
              std::tuple{"raw with decode errors", with_decode_errors(raw), PELRO_SOURCE_RAW}}) {
            for (const Size size : wrong) {
                ASSERT_EQ(raw.size() % (static_cast<size_t>(size.width) * size.height), 0u);
                SCOPED_TRACE(std::string(name(kind)) + " " + what + " read as " + text(size));
                EXPECT_EQ(pelro_check_frame_size(words.data(), words.size(), size.width,
                                                 size.height, source),
                          pelroSizeLooksWrong);
            }
        }
    }
}

// For a recording of two 640 x 480 frames read as 320 x 240 or 1280 x 240, the sizes that fit and
// look right hold 640 x 480 and no size of another width.
TEST(FrameSizeCheck, NamesTheSizesThatFitAndLookRight) {
    Words recording = raw_scene(SceneKind::SphereBeforeWall, 640, 480);
    const Words second = raw_scene(SceneKind::Steps, 640, 480);
    recording.insert(recording.end(), second.begin(), second.end());
    for (const Size given : {Size{320, 240}, Size{1280, 240}, Size{640, 480}}) {
        SCOPED_TRACE(text(given));
        PelroFrameSize sizes[8] = {};
        const size_t found =
            pelro_plausible_frame_sizes(recording.data(), recording.size(), given.width,
                                        given.height, PELRO_SOURCE_RAW, sizes, 8);
        ASSERT_GE(found, 1u);
        ASSERT_LE(found, 8u);
        bool true_size = false;
        for (size_t i = 0; i < found; ++i) {
            EXPECT_EQ(sizes[i].width, 640) << sizes[i].height;
            EXPECT_EQ(recording.size() % (640 * static_cast<size_t>(sizes[i].height)), 0u);
            true_size = true_size || sizes[i].height == 480;
        }
        EXPECT_TRUE(true_size);
        // The count alone, without room for the sizes.
        EXPECT_EQ(pelro_plausible_frame_sizes(recording.data(), recording.size(), given.width,
                                              given.height, PELRO_SOURCE_RAW, nullptr, 0),
                  found);
    }
}

TEST(FrameSizeCheck, FramesWithoutColumnsCannotTell) {
    const Words raw = raw_scene(SceneKind::Plane, 160, 120);
    const Words nothing(raw.size(), static_cast<uint16_t>(7u << 10));
    Words few = nothing;
    for (size_t i = 0; i < 40; ++i) {
        few[i * 97] = raw[i * 97];
    }
    const struct {
        const char* what;
        const Words& words;
        size_t count;
        int source;
        Size size;
        int verdict;
    } cases[] = {
        {"no valid pixel",
         nothing,
         nothing.size(),
         PELRO_SOURCE_RAW,
         {160, 120},
         pelroSizeCannotTell},
        {"40 valid pixels", few, few.size(), PELRO_SOURCE_RAW, {160, 120}, pelroSizeCannotTell},
        {"depth words", raw, raw.size(), PELRO_SOURCE_RANGE, {160, 120}, pelroSizeCannotTell},
        {"less than a frame",
         raw,
         raw.size() - 1,
         PELRO_SOURCE_RAW,
         {160, 120},
         pelroSizeCannotTell},
        {"no pixels", raw, raw.size(), PELRO_SOURCE_RAW, {0, 120}, pelroSizeBadArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            pelro_check_frame_size(c.words.data(), c.count, c.size.width, c.size.height, c.source),
            c.verdict);
    }
    EXPECT_EQ(pelro_check_frame_size(nullptr, 10, 2, 5, PELRO_SOURCE_RAW), pelroSizeBadArgument);
    EXPECT_EQ(pelro_plausible_frame_sizes(raw.data(), raw.size(), 160, 120, PELRO_SOURCE_RANGE,
                                          nullptr, 0),
              0u);
}

}  // namespace
