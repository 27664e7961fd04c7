#include "dirsearch.h"

#include "fileutil.h"
#include "tempfile.h"

#include <cerrno>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardel {

namespace {
bool MatchesAll(const std::string &mask) { return mask == "*" || mask == "*.*"; }

int AttrOf(const std::string &path, const std::string &name, struct stat &st)
{
    int attr = 0;
    // A dangling link is still an entry: it is reported as a plain file.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0)
        return faArchive;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else
        attr |= faArchive;
    // Hidden is only what the program itself leaves behind, its temporary
    // copies: a release's dot-files are files like any other. "." and ".."
    // are hidden too, wherever the kernel lists them.
    if (name == "." || name == ".." || IsOwnTempName(name))
        attr |= faHidden;
    if (::access(path.c_str(), W_OK) != 0)
        attr |= faReadOnly;
    return attr;
}

// Reads entries until one passes the filter.
int Advance(DIR *dir, const std::string &path, const std::string &mask, int include,
            TSearchRec &rec)
{
    constexpr int special = faHidden | faSysFile | faVolumeId | faDirectory;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e)
            return errno ? errno : ENOENT;
        const std::string name = e->d_name;
        if (!MatchesAll(mask) && ::fnmatch(mask.c_str(), name.c_str(), FNM_PERIOD) != 0)
            continue;
        struct stat st {};
        const int attr = AttrOf(path + name, name, st);
        if ((attr & special & ~include) != 0)
            continue;
        rec.Name = name;
        rec.Attr = attr;
        rec.Size = (attr & faDirectory) ? 0 : static_cast<int64_t>(st.st_size);
        return 0;
    }
}
} // namespace

TSearchRec::~TSearchRec() { FindClose(*this); }

int FindFirst(const std::string &pathPattern, int attr, TSearchRec &rec)
{
    FindClose(rec);
    const auto pos = pathPattern.rfind(PathDelim);
    rec.path_ = pos == std::string::npos ? std::string("./") : pathPattern.substr(0, pos + 1);
    rec.mask_ = pos == std::string::npos ? pathPattern : pathPattern.substr(pos + 1);
    rec.include_ = attr;
    DIR *dir = ::opendir(rec.path_.c_str());
    if (!dir)
        return errno;
    rec.dir_ = dir;
    return Advance(dir, rec.path_, rec.mask_, rec.include_, rec);
}

int FindNext(TSearchRec &rec)
{
    if (!rec.dir_)
        return EBADF;
    return Advance(static_cast<DIR *>(rec.dir_), rec.path_, rec.mask_, rec.include_, rec);
}

void FindClose(TSearchRec &rec)
{
    if (rec.dir_) {
        ::closedir(static_cast<DIR *>(rec.dir_));
        rec.dir_ = nullptr;
    }
}

} // namespace vardel
