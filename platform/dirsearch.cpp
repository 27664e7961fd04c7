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

bool IsDirectoryEntry(const std::string &path, const dirent &e)
{
    // The kernel usually tells; a link (a dangling one is a plain file) or a
    // filesystem that does not is looked at.
    if (e.d_type == DT_DIR || e.d_type == DT_REG)
        return e.d_type == DT_DIR;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads entries until one passes the filter. Attributes are worked out only
// as far as the filter needs them, and whole for the entry returned.
int Advance(DIR *dir, const std::string &path, const std::string &mask, int include,
            TSearchRec &rec)
{
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e)
            return errno ? errno : ENOENT;
        const std::string name = e->d_name;
        if (!MatchesAll(mask) && ::fnmatch(mask.c_str(), name.c_str(), FNM_PERIOD) != 0)
            continue;
        // Hidden is only what the program itself leaves behind, its temporary
        // copies: a release's dot-files are files like any other. "." and
        // ".." are hidden too, wherever the kernel lists them.
        int attr = name == "." || name == ".." || IsOwnTempName(name) ? faHidden : 0;
        if (attr & ~include)
            continue;
        const std::string full = path + name;
        attr |= IsDirectoryEntry(full, *e) ? faDirectory : faArchive;
        if (attr & faDirectory & ~include)
            continue;
        if (::access(full.c_str(), W_OK) != 0)
            attr |= faReadOnly;
        rec.Name = name;
        rec.Attr = attr;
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
