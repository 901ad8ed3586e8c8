// A second process for the file logger's tests: opens a log file that the test process holds open,
// for reading and for appending, and copies what it reads to another file.
//
//     log_reader <log file> <copy>
//
// Exit codes: 0 copied; 1 the log cannot be opened for reading; 2 nor for appending; 3 the copy
// cannot be written; 4 wrong arguments.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3)
        return 4;
    std::FILE* log = std::fopen(argv[1], "rb");
    if (log == nullptr)
        return 1;
    std::FILE* append = std::fopen(argv[1], "ab");
    if (append == nullptr)
        return 2;
    std::fclose(append);
    std::FILE* copy = std::fopen(argv[2], "wb");
    if (copy == nullptr)
        return 3;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, log)) > 0)
        std::fwrite(buffer, 1, count, copy);
    std::fclose(copy);
    std::fclose(log);
    return 0;
}
