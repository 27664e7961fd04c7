#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vardel {

// The configuration file: read whole when created, served from memory, and
// rewritten whole by every WriteString.
//
// Format: lines trimmed of every character below 33 and empty ones skipped;
// ";" at the start of a line makes a comment; "[name]" with nothing after
// the "]" is a header; other lines are "key=value" or, without "=", a line
// that only makes its section present. Lines before the first header are
// never read, and a rewrite keeps them as they were. Names compare ignoring ASCII case;
// the first section or key of a name wins. UTF-8 (with or without BOM) or
// UTF-16 with BOM, written back in the same encoding.
class TIniFile {
public:
    // A path with no file gives an empty configuration. Raises EFOpenError
    // when an existing file cannot be opened, EReadError when it cannot be
    // read whole.
    explicit TIniFile(const std::string &fileName);
    ~TIniFile();

    const std::string &FileName() const { return fileName_; }

    // True when the section's first header is followed by at least one line
    // that is not a comment.
    bool SectionExists(const std::string &section) const;
    // The value without one pair of matching surrounding quotes; the default
    // only when the key (or its section) is missing.
    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &defaultValue) const;
    int32_t ReadInteger(const std::string &section, const std::string &key,
                        int32_t defaultValue) const;
    // Sets the key in memory and rewrites the file; raises EFCreateError,
    // naming the file and the reason, when it cannot be written (the file
    // then stays as it was, the memory keeps the new value). The value is
    // written so that it reads back unchanged: in double quotes when it has
    // blanks at an end or a pair of quotes around it. A value that no form
    // carries (a line break, or text that is not UTF-8 for a UTF-16 file) is
    // refused before anything changes, with the error CheckValue raises.
    void WriteString(const std::string &section, const std::string &key, const std::string &value);
    // Raises the error with which WriteString would refuse the value.
    void CheckValue(const std::string &key, const std::string &value) const;

    // The whole file as WriteString would write it now.
    std::string Content() const;

    enum class TEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE };
    TEncoding Encoding() const { return encoding_; }

private:
    enum class TLineKind { Comment, Key, Bare };
    struct TLine {
        TLineKind kind;
        std::string key;   // Key lines only
        std::string value; // the value of a Key line; the whole text otherwise
    };
    struct TSection {
        std::string name;
        std::vector<TLine> lines;
    };

    void Parse(const std::string &text);
    const TSection *FindSection(const std::string &name) const;
    TSection *FindSection(const std::string &name);
    static const TLine *FindKey(const TSection &section, const std::string &key);
    std::string StoredValue(const std::string &key, const std::string &value) const;
    void Save() const;

    std::string fileName_;
    TEncoding encoding_ = TEncoding::Utf8;
    std::vector<std::string> leadingLines_; // before the first header
    std::vector<TSection> sections_;
};

} // namespace vardel
