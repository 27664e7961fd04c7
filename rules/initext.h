#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vardel {

// The configuration file's format, in memory: what the file's bytes say
// and what a rewrite writes.
//
// Lines are trimmed of every character below 33 and empty ones skipped;
// ";" at the start of a line makes a comment; "[name]" with nothing after
// the "]" is a header; other lines are "key=value" or, without "=", a line
// that only makes its section present. Lines before the first header are
// never read, and a rewrite keeps them as they were. Names compare ignoring
// ASCII case; the first section or key of a name wins. UTF-8 (with or
// without a byte-order mark) or UTF-16 with one, written back in the same
// encoding.
class TIniText {
public:
    enum class TEncoding { Utf8, Utf8Bom, Utf16LE, Utf16BE };
    // Why a value cannot be written so that it reads back unchanged.
    enum class TRefusal { None, LineBreak, NotUtf8ForUtf16 };

    TIniText() = default;
    explicit TIniText(const std::string &bytes);

    // True when the section's first header is followed by at least one line
    // that is not a comment.
    bool SectionExists(const std::string &section) const;
    // The value without one pair of matching surrounding quotes; the default
    // only when the key (or its section) is missing.
    std::string ReadString(const std::string &section, const std::string &key,
                           const std::string &defaultValue) const;
    int32_t ReadInteger(const std::string &section, const std::string &key,
                        int32_t defaultValue) const;
    // Sets the key (adding it, and its section, where missing) so that it
    // reads back as `value`: in double quotes when it has blanks at an end or
    // a pair of quotes around it. A refused value changes nothing.
    TRefusal WriteString(const std::string &section, const std::string &key, const std::string &value);
    TRefusal Refusal(const std::string &value) const;

    // The whole file as it is to be written now.
    std::string Content() const;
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
    std::string StoredForm(const std::string &value) const;

    TEncoding encoding_ = TEncoding::Utf8;
    std::vector<std::string> leadingLines_; // before the first header
    std::vector<TSection> sections_;
};

} // namespace vardel
