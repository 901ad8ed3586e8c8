#include "config/ini_file_accessor.h"

#include <cstdio>
#include <memory>

#include "config/config.h"
#include "platform/platform.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads up to the next line feed (not kept). False at the end of the file or on a read error, when
// nothing was read; a last line without a line feed still comes out.
bool ReadLine(std::FILE* file, std::string* line) {
    line->clear();
    for (;;) {
        const int c = std::getc(file);
        if (c == EOF)
            return !line->empty();
        if (c == '\n')
            return true;
        line->push_back(static_cast<char>(c));
    }
}

// A header names the text between "[" and the first "]". A header that lacks its "]" names the
// rest of the line, so that the assignments below a broken header never count as part of the
// section before it.
std::string SectionName(const std::string& header) {
    const std::size_t close = header.find(']');
    return header.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

}  // namespace

uint32_t CINIFileAccessor::Load(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(platform::open_shared_for_reading(path.c_str()));
    if (!file)
        return UC_ERR_FAILED;

    // Read into fresh storage first: running out of memory half way must not leave a mix of two
    // files behind.
    std::vector<IniEntry> entries;
    std::string section;
    std::string line;
    while (ReadLine(file.get(), &line)) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == ';')
            continue;
        if (trimmed[0] == '[') {
            section = SectionName(trimmed);
            continue;
        }
        const std::size_t equals = trimmed.find('=');
        if (equals == std::string::npos)
            continue;
        entries.push_back({section, trimmed.substr(0, equals), trimmed.substr(equals + 1)});
    }

    std::string file_name = path;
    m_Entries.swap(entries);
    m_FileName.swap(file_name);
    return UC_OK;
}

std::string CINIFileAccessor::GetValue(const std::string& section, const std::string& key) const {
    for (const IniEntry& entry : m_Entries) {
        if (entry.section == section && entry.key == key)
            return entry.value;
    }
    return {};
}

std::string CINIFileAccessor::Trim(const std::string& text) {
    static constexpr char kBlanks[] = " \t\n\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}
