/*
 * Turns the configuration file's bytes into a list of sections of classified lines and writes that
 * list back as bytes. The constructor picks the encoding from a leading byte-order mark and hands
 * Parse UTF-8 text in every case, converting UTF-16 first. The read and write methods work only on
 * the parsed lines, finding sections and keys by their first match. Content rebuilds the text with
 * CRLF line ends and encodes it again as the encoding found on reading.
 */
#include "initext.h"

#include "text.h"

#include <QString>
#include <QStringDecoder>

#include <utility>

namespace vardel {

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

// Bytes are paired from `from`, so an odd last byte is dropped; little-endian "\x41\x00" gives the
// unit 0x0041, 'A'. Callers pass a `from` no larger than the byte count.
std::string Utf16ToUtf8(const std::string &bytes, size_t from, bool bigEndian)
{
    std::u16string units;
    units.reserve((bytes.size() - from) / 2);
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
    }
    // Taken as characters: a conversion would drop a U+FEFF that begins the
    // text as a second byte-order mark.
    return QString(reinterpret_cast<const QChar *>(units.data()), static_cast<qsizetype>(units.size()))
        .toStdString();
}

// The output always starts with a byte-order mark, which is why Refusal reads it back from offset
// 2. Each UTF-16 unit, surrogates included, goes out as two bytes in the chosen order.
std::string Utf8ToUtf16(const std::string &text, bool bigEndian)
{
    // A U+FEFF that begins the text is a character of it, not a mark to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString s = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    std::string out;
    out.reserve(2 + 2 * static_cast<size_t>(s.size()));
    out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// A value that the reader gives back without its first and last character.
bool Quoted(const std::string &v)
{
    // "\"a\"" and "'a'" qualify; a lone "\"" does not, because it needs two characters, and
    // neither does "'a\"", because the ends differ.
    return v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\'');
}

} // namespace

TIniText::TIniText(const std::string &bytes)
{
    // The three-byte UTF-8 mark is tested first; a shorter input simply fails each comparison and
    // falls through to plain UTF-8.
    if (bytes.compare(0, 3, kUtf8Bom) == 0) {
        encoding_ = TEncoding::Utf8Bom;
        Parse(bytes.substr(3));
    } else if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
        encoding_ = TEncoding::Utf16LE;
        Parse(Utf16ToUtf8(bytes, 2, false));
    } else if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
        encoding_ = TEncoding::Utf16BE;
        Parse(Utf16ToUtf8(bytes, 2, true));
    } else {
        Parse(bytes);
    }
}

void TIniText::Parse(const std::string &text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        // A CR and an LF each end a line, so a CRLF pair leaves an empty line between them, which
        // the empty check then skips.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty())
            continue;
        // Repeated headers each make a new section; lookups only ever reach the first, but Content
        // writes all of them.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            sections_.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        // Lines before the first header are never read, but kept as written.
        if (sections_.empty()) {
            leadingLines_.push_back(line);
            continue;
        }
        // A ';' line is a comment only after a header; before one it is kept among the leading
        // lines.
        if (line[0] == ';') {
            sections_.back().lines.push_back({TLineKind::Comment, {}, line});
            continue;
        }
        // Only the first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c".
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            sections_.back().lines.push_back({TLineKind::Bare, {}, line});
        else
            sections_.back().lines.push_back(
                {TLineKind::Key, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
    }
}

const TIniText::TSection *TIniText::FindSection(const std::string &name) const
{
    for (const TSection &s : sections_)
        if (SameTextAscii(s.name, name))
            return &s;
    return nullptr;
}

TIniText::TSection *TIniText::FindSection(const std::string &name)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(name));
}

const TIniText::TLine *TIniText::FindKey(const TSection &section, const std::string &key)
{
    for (const TLine &l : section.lines)
        if (l.kind == TLineKind::Key && SameTextAscii(l.key, key))
            return &l;
    return nullptr;
}

bool TIniText::SectionExists(const std::string &section) const
{
    const TSection *s = FindSection(section);
    if (!s)
        return false;
    // Key and Bare lines both make the section count as present.
    for (const TLine &l : s->lines)
        if (l.kind != TLineKind::Comment)
            return true;
    return false;
}

std::string TIniText::ReadString(const std::string &section, const std::string &key,
                                 const std::string &defaultValue) const
{
    const TSection *s = FindSection(section);
    const TLine *l = s ? FindKey(*s, key) : nullptr;
    if (!l)
        return defaultValue;
    const std::string &v = l->value;
    return Quoted(v) ? v.substr(1, v.size() - 2) : v;
}

int32_t TIniText::ReadInteger(const std::string &section, const std::string &key,
                              int32_t defaultValue) const
{
    int32_t value = defaultValue;
    // A missing key and a value that is not a whole number both give the default.
    return TryStrToInt(ReadString(section, key, ""), value) ? value : defaultValue;
}

std::string TIniText::StoredForm(const std::string &value) const
{
    // The reader trims a value and takes one pair of quotes off it; a value
    // in quotes keeps its blanks and its own quotes.
    const bool padded = !value.empty() && (static_cast<unsigned char>(value.front()) < 33 ||
                                           static_cast<unsigned char>(value.back()) < 33);
    // " x" is stored as "\" x\"", and "\"a\"" as "\"\"a\"\"", so that after the reader trims one
    // pair of quotes each reads back unchanged.
    return padded || Quoted(value) ? '"' + value + '"' : value;
}

TIniText::TRefusal TIniText::Refusal(const std::string &value) const
{
    // No form of a line holds a line break.
    if (value.find_first_of("\r\n") != std::string::npos)
        return TRefusal::LineBreak;
    const std::string stored = StoredForm(value);
    const bool utf16 = encoding_ == TEncoding::Utf16LE || encoding_ == TEncoding::Utf16BE;
    // Text that is not valid UTF-8 does not come back byte for byte from the UTF-16 round trip;
    // such a value could not be written into a UTF-16 file unchanged.
    if (utf16 && Utf16ToUtf8(Utf8ToUtf16(stored, false), 2, false) != stored)
        return TRefusal::NotUtf8ForUtf16;
    return TRefusal::None;
}

TIniText::TRefusal TIniText::WriteString(const std::string &section, const std::string &key,
                                         const std::string &value)
{
    if (const TRefusal refusal = Refusal(value); refusal != TRefusal::None)
        return refusal;
    const std::string stored = StoredForm(value);
    TSection *s = FindSection(section);
    if (!s) {
        // A new section goes at the end; `s` is taken only after push_back, since the push could
        // move the vector's elements.
        sections_.push_back({section, {}});
        s = &sections_.back();
    }
    // Only the first key of the name is updated, and any later duplicates keep their values.
    if (TLine *l = const_cast<TLine *>(FindKey(*s, key)))
        l->value = stored;
    else
        s->lines.push_back({TLineKind::Key, key, stored});
    return TRefusal::None;
}

std::string TIniText::Content() const
{
    // Every line, the leading ones included, ends in CRLF whatever the file used, and an empty
    // line separates sections; comments and bare lines come back trimmed.
    std::string text;
    for (const std::string &l : leadingLines_)
        text += l + "\r\n";
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += "[" + sections_[i].name + "]\r\n";
        for (const TLine &l : sections_[i].lines) {
            if (l.kind == TLineKind::Key)
                text += l.key + "=" + l.value + "\r\n";
            else
                text += l.value + "\r\n";
        }
    }
    switch (encoding_) {
    case TEncoding::Utf8:
        // A first line that begins with the bytes of a byte-order mark (what
        // blanks or control characters hid in the file as it was read) would
        // read back as another encoding: a blank keeps it a line.
        for (const char *mark : {kUtf8Bom, "\xFF\xFE", "\xFE\xFF"})
            if (text.rfind(mark, 0) == 0)
                return ' ' + text;
        return text;
    case TEncoding::Utf8Bom:
        return kUtf8Bom + text;
    case TEncoding::Utf16LE:
        return Utf8ToUtf16(text, false);
    case TEncoding::Utf16BE:
        return Utf8ToUtf16(text, true);
    }
    // Reached only by a value outside the four encodings.
    return text;
}

} // namespace vardel
