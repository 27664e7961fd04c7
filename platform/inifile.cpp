#include "inifile.h"

#include "exceptions.h"

namespace vardel {

// Placeholder until the reader and writer are built.
TIniFile::TIniFile(const std::string &fileName) : fileName_(fileName) {}
TIniFile::~TIniFile() = default;
bool TIniFile::SectionExists(const std::string &) const { return false; }
std::string TIniFile::ReadString(const std::string &, const std::string &,
                                 const std::string &defaultValue) const
{
    return defaultValue;
}
int32_t TIniFile::ReadInteger(const std::string &, const std::string &, int32_t defaultValue) const
{
    return defaultValue;
}
void TIniFile::WriteString(const std::string &, const std::string &, const std::string &)
{
    throw Exception("TIniFile::WriteString: not built yet");
}

} // namespace vardel
