// pelro-transform's command line, as the program itself parses it: the input's NUL-separated words
// are its arguments. Two "--help" words follow them, so that whatever the parser accepts ends in
// the help text and nothing is read, written or run; a refused command line ends in the usage
// error. The program's own main is compiled in under another name (see CMakeLists.txt), so this
// target follows the parser wherever it lives.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int pelro_transform_main(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The help text on every run would drown the fuzzer's own report.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"pelro-transform"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (!word.empty())
        words.push_back(word);
    words.push_back("--help");
    words.push_back("--help");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int status = pelro_transform_main(static_cast<int>(words.size()), argv.data());
    if (status != 0 && status != 2)  // help, or a usage error
        __builtin_trap();
    return 0;
}
