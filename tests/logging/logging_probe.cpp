// Runs the logging set-up on the INI file named by its argument and writes one line at level 3, as
// a host of another user would; prints what the set-up made ("kind <n>") after its description.
// The tests start it as a second user.
#include <cstdio>

#include "logging/logging.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    std::fputs(DescribeLogging(argv[1]).c_str(), stdout);
    CLogWrapper* wrapper = CreateLogWrapper(argv[1]);
    wrapper->Log(3, LOG_CAT_MARKER, "probe \n");
    std::printf("kind %d\n", static_cast<int>(wrapper->m_LoggerType));
    return 0;
}
