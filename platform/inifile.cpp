#include "inifile.h"

#include "exceptions.h"
#include "filestream.h"
#include "fileutil.h"
#include "replacefile.h"

#include <cerrno>

namespace vardel {

TIniFile::TIniFile(const std::string &fileName) : fileName_(fileName)
{
    // A failed or short read raises: defaults in place of the configuration
    // would run a wrong update.
    if (FileExists(fileName))
        text_ = TIniText(ReadWholeFile(fileName));
}

void TIniFile::Refuse(const std::string &key, TIniText::TRefusal refusal) const
{
    const std::string article =
        std::string("AEIOUaeiou").find(key.empty() ? 'x' : key[0]) != std::string::npos ? "Az " : "A ";
    if (refusal == TIniText::TRefusal::LineBreak)
        throw Exception(article + key + " értéke sortörést tartalmaz, ezért nem írható a " +
                        "konfigurációs fájlba: " + fileName_);
    throw Exception(article + key + " értéke nem érvényes UTF-8 szöveg, ezért nem írható az " +
                    "UTF-16 kódolású konfigurációs fájlba: " + fileName_);
}

void TIniFile::CheckValue(const std::string &key, const std::string &value) const
{
    if (const auto refusal = text_.Refusal(value); refusal != TIniText::TRefusal::None)
        Refuse(key, refusal);
}

void TIniFile::WriteString(const std::string &section, const std::string &key,
                           const std::string &value)
{
    if (const auto refusal = text_.WriteString(section, key, value); refusal != TIniText::TRefusal::None)
        Refuse(key, refusal);
    Save();
}

// The new content replaces the old one whole (see ReplaceFile), so a crash
// or a full disk never leaves half a configuration behind where the file
// can be replaced; it is on the disk before the call returns.
void TIniFile::Save() const
{
    const std::string content = Content();
    TReplaceOptions options;
    options.size = static_cast<int64_t>(content.size());
    options.durable = true;
    options.throughLinks = true;
    const int err = ReplaceFile(fileName_, options, [&content](int fd) {
        return WriteAll(fd, content.data(), content.size());
    });
    if (err != 0)
        RaiseFileError(true, fileName_, err == EWOULDBLOCK ? InUseReason() : SysErrorMessage(err));
}

} // namespace vardel
