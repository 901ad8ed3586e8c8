// The INI reader behind the configuration object: sections, assignments and whole-line comments,
// with no quoting, escaping or case folding, and no trimming around the equals sign.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One assignment of the file, with the section that was current when it was read (empty before
// the first header).
struct IniEntry {
    std::string section;
    std::string key;    // the text before the first "=", unchanged
    std::string value;  // the text after that "=", unchanged
};

class CINIFileAccessor {
  public:
    virtual ~CINIFileAccessor() = default;

    // Reads the file at `path` and replaces everything read before: UC_OK, or UC_ERR_FAILED when
    // the file cannot be opened (the earlier content stays). Raises std::bad_alloc when memory runs
    // out, also leaving the earlier content in place.
    uint32_t Load(const std::string& path);

    // The value of the first entry whose section and key equal the arguments byte for byte, or
    // empty text when there is none (an empty value reads the same as a missing one).
    std::string GetValue(const std::string& section, const std::string& key) const;

    // `text` without the spaces, tabs, line feeds and carriage returns at both ends.
    static std::string Trim(const std::string& text);

    const std::string& FileName() const { return m_FileName; }

  private:
    std::vector<IniEntry> m_Entries;  // in file order; a key assigned twice has two entries
    std::string m_FileName;           // the file of the last successful Load
};
