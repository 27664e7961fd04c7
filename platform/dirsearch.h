#pragma once

#include <cstdint>
#include <string>

namespace vardel {

// File attributes as bit flags. On Linux: the program's own temporary files
// are hidden ("." and ".." too), a file the current user may not write is
// read-only, and there are no system or volume-label entries.
enum : int {
    faReadOnly = 1,
    faHidden = 2,
    faSysFile = 4,
    faVolumeId = 8,
    faDirectory = 16,
    faArchive = 32,
};

// One open directory search and its current entry.
class TSearchRec {
public:
    TSearchRec() = default;
    ~TSearchRec();
    TSearchRec(const TSearchRec &) = delete;
    TSearchRec &operator=(const TSearchRec &) = delete;

    std::string Name;
    int Attr = 0;

private:
    friend int FindFirst(const std::string &, int, TSearchRec &);
    friend int FindNext(TSearchRec &);
    friend void FindClose(TSearchRec &);

    void *dir_ = nullptr;
    std::string path_;    // the directory searched, with its trailing separator
    std::string mask_;    // the name pattern
    int include_ = 0;     // the special attributes the caller asked for
};

// Opens a search for "directory/pattern" ("*" and "*.*" match every name,
// otherwise shell wildcards) and finds its first entry. Entries whose
// hidden, system, volume-label or directory attribute is not in `attr` are
// passed over. 0 when an entry was found, else an error number (the
// directory is missing or unreadable, or it holds no matching entry).
int FindFirst(const std::string &pathPattern, int attr, TSearchRec &rec);
// The next entry, with the same filter; 0 when found, else an error number.
int FindNext(TSearchRec &rec);
// Releases the search; harmless when nothing is open. The record's
// destructor calls it too.
void FindClose(TSearchRec &rec);

} // namespace vardel
