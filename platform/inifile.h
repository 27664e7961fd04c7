#pragma once

#include <cstdint>
#include <string>

namespace vardel {

// The configuration file: read whole when created, served from memory, and
// rewritten whole by every WriteString.
class TIniFile {
public:
    // A path with no file gives an empty configuration.
    explicit TIniFile(const std::string &fileName);
    ~TIniFile();

    const std::string &FileName() const { return fileName_; }

    bool SectionExists(const std::string &section) const;
    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &defaultValue) const;
    int32_t ReadInteger(const std::string &section, const std::string &key,
                        int32_t defaultValue) const;
    // Sets the key and rewrites the file; raises EFCreateError when it cannot
    // be written (the file then stays as it was).
    void WriteString(const std::string &section, const std::string &key, const std::string &value);

private:
    std::string fileName_;
};

} // namespace vardel
