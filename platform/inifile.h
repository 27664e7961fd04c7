#pragma once

#include "rules/initext.h"

#include <cstdint>
#include <string>

namespace vardel {

// The configuration file (see TIniText for its format): read whole when
// created, served from memory, and rewritten whole by every WriteString.
class TIniFile {
public:
    using TEncoding = TIniText::TEncoding;

    // A path with no file gives an empty configuration. Raises EFOpenError
    // when an existing file cannot be opened, EReadError when it cannot be
    // read whole.
    explicit TIniFile(const std::string &fileName);

    const std::string &FileName() const { return fileName_; }

    bool SectionExists(const std::string &section) const { return text_.SectionExists(section); }
    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &defaultValue) const
    {
        return text_.ReadString(section, key, defaultValue);
    }
    int32_t ReadInteger(const std::string &section, const std::string &key, int32_t defaultValue) const
    {
        return text_.ReadInteger(section, key, defaultValue);
    }
    // Sets the key in memory and rewrites the file; raises EFCreateError,
    // naming the file and the reason, when it cannot be written (the file
    // then stays as it was, the memory keeps the new value). A value that
    // would not read back unchanged is refused before anything changes, with
    // the error CheckValue raises.
    void WriteString(const std::string &section, const std::string &key, const std::string &value);
    // Raises the error with which WriteString would refuse the value.
    void CheckValue(const std::string &key, const std::string &value) const;

    // The whole file as WriteString would write it now.
    std::string Content() const { return text_.Content(); }
    TEncoding Encoding() const { return text_.Encoding(); }

private:
    [[noreturn]] void Refuse(const std::string &key, TIniText::TRefusal refusal) const;
    void Save() const;

    std::string fileName_;
    TIniText text_;
};

} // namespace vardel
