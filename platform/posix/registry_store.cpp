// POSIX stand-in for the HKEY_CURRENT_USER registry: a per-user text file of typed values.
//
//   # comment
//   [SOFTWARE\Orvex\PELRO]
//   ConfigPath=sz:/home/me/pelro/PELROControls.ini
//   [Software\Orvex\VMO\4.0]
//   AutoDetect=dword:1
//
// Key paths and value names compare without regard to ASCII case, as in the registry. String values
// are UTF-8 in the file and come out of a query as UTF-16LE with a terminator, exactly as the
// Windows registry returns REG_SZ data. The file is $PELRO_REGISTRY_STORE, else "registry" in the
// user's configuration folder of this library (user_config_folder); like the INI file, it is
// ignored when another user owns it or others may write it.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace platform {

namespace {

struct StoredValue {
    std::string name;
    uint32_t type;
    std::vector<unsigned char> data;
};

struct OpenKey {
    std::vector<StoredValue> values;
};

std::string store_path() {
    if (const char* explicit_path = std::getenv("PELRO_REGISTRY_STORE"))
        return explicit_path;
    const std::string folder = user_config_folder();
    if (folder.empty())
        return folder;
    if (const std::string refusal = private_folder_refusal(folder); !refusal.empty()) {
        note_refusal("ignored folder '" + folder + "': " + refusal + "\n");
        return {};
    }
    return folder + "/registry";
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads up to the next line feed (not kept); false at the end of the file with nothing read.
bool read_line(std::FILE* file, std::string* line) {
    line->clear();
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (c == '\n')
            return true;
        line->push_back(static_cast<char>(c));
    }
    return !line->empty();
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Key paths and value names are ASCII in this library; wider code units are kept as '?'.
std::string narrow_name(const char16_t* text) {
    std::string result;
    for (; text != nullptr && *text; ++text)
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    return result;
}

std::vector<unsigned char> utf8_to_utf16le(const std::string& text) {
    std::vector<unsigned char> out;
    auto put = [&out](uint32_t unit) {
        out.push_back(static_cast<unsigned char>(unit & 0xFF));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code = lead;
        std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        if (lead >= 0x80)
            code = lead & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
    }
    put(0);
    return out;
}

bool parse_value(const std::string& line, StoredValue* value) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    const std::size_t colon = line.find(':', equals + 1);
    if (colon == std::string::npos)
        return false;
    value->name = line.substr(0, equals);
    const std::string type = line.substr(equals + 1, colon - equals - 1);
    const std::string text = line.substr(colon + 1);
    if (equal_ignoring_case(type, "sz")) {
        value->type = kRegistryString;
        value->data = utf8_to_utf16le(text);
        return true;
    }
    if (equal_ignoring_case(type, "dword")) {
        const unsigned long number = std::strtoul(text.c_str(), nullptr, 0);
        value->type = kRegistryDword;
        value->data.clear();
        for (int shift = 0; shift < 32; shift += 8)
            value->data.push_back(static_cast<unsigned char>((number >> shift) & 0xFF));
        return true;
    }
    return false;
}

}  // namespace

uint32_t registry_open_current_user(const char16_t* subkey, uint32_t /*access*/, RegistryKey* key) {
    if (key == nullptr)
        return kErrorInvalidParameter;
    *key = nullptr;
    const std::string path = store_path();
    if (path.empty())
        return kErrorFileNotFound;
    // The store names the INI file that chooses the log file, so it is checked like that file.
    const std::unique_ptr<std::FILE, FileCloser> file(open_shared_for_reading(path.c_str()));
    if (!file)
        return kErrorFileNotFound;

    const std::string wanted = narrow_name(subkey);
    bool found = false, inside = false;
    std::vector<StoredValue> values;
    std::string line;
    while (read_line(file.get(), &line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[' && line.back() == ']') {
            inside = equal_ignoring_case(line.substr(1, line.size() - 2), wanted);
            found = found || inside;
            continue;
        }
        StoredValue value;
        if (inside && parse_value(line, &value))
            values.push_back(std::move(value));
    }
    if (!found)
        return kErrorFileNotFound;
    auto* open_key = new (std::nothrow) OpenKey{std::move(values)};
    if (open_key == nullptr)
        return kErrorFileNotFound;
    *key = open_key;
    return kErrorSuccess;
}

uint32_t registry_query_value(RegistryKey key, const char16_t* name, uint32_t* type, void* data,
                              uint32_t* size) {
    const auto* open_key = static_cast<const OpenKey*>(key);
    if (open_key == nullptr)
        return kErrorInvalidParameter;
    const std::string wanted = narrow_name(name);
    for (const StoredValue& value : open_key->values) {
        if (!equal_ignoring_case(value.name, wanted))
            continue;
        if (type != nullptr)
            *type = value.type;
        const uint32_t needed = static_cast<uint32_t>(value.data.size());
        if (data == nullptr) {
            if (size != nullptr)
                *size = needed;
            return kErrorSuccess;
        }
        if (size == nullptr)
            return kErrorInvalidParameter;
        const uint32_t room = *size;
        *size = needed;
        if (needed > room)
            return kErrorMoreData;
        std::memcpy(data, value.data.data(), needed);
        return kErrorSuccess;
    }
    return kErrorFileNotFound;
}

uint32_t registry_close(RegistryKey key) {
    if (key == nullptr)
        return kErrorInvalidParameter;
    delete static_cast<OpenKey*>(key);
    return kErrorSuccess;
}

}  // namespace platform
