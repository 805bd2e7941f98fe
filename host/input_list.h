// Where a long batch's inputs come from, one at a time, so that no list is
// ever held whole: the names of a --files-from list, and the files below a
// folder given to --recursive.
#ifndef TGAWR_HOST_INPUT_LIST_H
#define TGAWR_HOST_INPUT_LIST_H

#include <cstdio>
#include <string>
#include <vector>

// A list of names, one a line or each ended by a NUL ("-": standard input).
class NameList {
public:
    NameList() = default;
    ~NameList();
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    bool open(const std::string& path, char separator, std::string& error);
    // The next name, empty ones passed over; false at the end, or on a read
    // error with `error` set.
    bool next(std::string& name, std::string& error);

private:
    std::FILE* file = nullptr;
    bool owned = false;
    char separator = '\n';
    char* buffer = nullptr;
    std::size_t capacity = 0;
};

// The files below a folder, a folder at a time, each folder's names in byte
// order. Links to files are files; links to folders are not followed, so no
// loop is walked.
class FolderTree {
public:
    enum class Kind { File, FolderLink, Unreadable };
    struct Entry {
        Kind kind = Kind::File;
        std::string relative;  // the path below the root
        std::string error;     // for Unreadable: why the folder cannot be read
    };

    explicit FolderTree(const std::string& folder) : root(folder) { pending.push_back({"", {}, 0, false}); }
    // The next entry; false when every folder has been walked.
    bool next(Entry& entry);

private:
    struct Folder {
        std::string relative;  // "" or ending in '/'
        std::vector<std::pair<std::string, unsigned char>> names;  // with their dirent types
        std::size_t at;
        bool read;
    };
    std::string root;
    std::vector<Folder> pending;  // the folders being walked, deepest last
};

#endif
