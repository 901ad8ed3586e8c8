// The logger interface, the null logger and the wrapper's guard.
#include <gtest/gtest.h>

#include <stdexcept>

#include "logging/logging.h"
#include "tests/support/test_support.h"

namespace {

// Fails each call with an exception derived from std::exception, the kind the wrapper turns into a
// return value of 0.
class ThrowingLogger : public ILogger {
  public:
    int Log(int, int, const char*, LogArguments&) override {
        throw std::runtime_error("disk gone");
    }
};

// Has no std::exception base, so a handler for that type does not match it.
struct NotAStandardException {};
class ThrowingOtherLogger : public ILogger {
  public:
    int Log(int, int, const char*, LogArguments&) override { throw NotAStandardException{}; }
};

}  // namespace

TEST(DummyLogger, AcceptsEveryLevelAndCategory) {
    DummyLogger dummy;
    CLogWrapper wrapper(&dummy, LOGGER_TYPE_DUMMY);
    // The levels reach below 0 and above 7 on purpose: unlike the file logger, this one filters
    // nothing and returns 1 each time.
    for (int level : {-5, 0, 3, 6, 7, 100})
        for (int category : {1, 4, 32, 2})
            EXPECT_EQ(wrapper.Log(level, category, "x %d\n", 1), 1);
}

TEST(CLogWrapper, FormatsTheCallersArgumentsOnce) {
    test_support::CapturingWrapper capture;
    EXPECT_EQ(capture.wrapper.Log(6, 32, "PELROTransfromInit width = %d height = %d %s\n", 640, 480,
                                  "ok"),
              1);
    EXPECT_EQ(capture.wrapper.Log(3, 32, "no conversions \n"), 1);
    ASSERT_EQ(capture.logger.lines.size(), 2u);
    // The logger receives the finished text, with no prefix or extra line end added on the way.
    EXPECT_EQ(capture.logger.lines[0].text, "PELROTransfromInit width = 640 height = 480 ok\n");
    EXPECT_EQ(capture.logger.lines[0].level, 6);
    EXPECT_EQ(capture.logger.lines[0].category, 32);
    EXPECT_EQ(capture.logger.lines[1].text, "no conversions \n");
}

// A standard exception from the logger becomes a result of 0 and does not reach the caller;
// another type passes through Log unchanged.
TEST(CLogWrapper, SwallowsStandardExceptionsOnly) {
    ThrowingLogger throwing;
    CLogWrapper wrapper(&throwing, LOGGER_TYPE_FILE);
    EXPECT_EQ(wrapper.Log(3, 32, "lost %d\n", 1), 0);

    ThrowingOtherLogger other;
    CLogWrapper passing(&other, LOGGER_TYPE_FILE);
    EXPECT_THROW(passing.Log(3, 32, "x"), NotAStandardException);
}
