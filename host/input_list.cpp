/*
 * Two sources that the caller pulls from one entry at a time. A list is read name by name into one
 * reused buffer. A tree is walked depth first with a stack of folders, each listed and sorted only
 * when the walk reaches it and dropped once its names are used up.
 */
#include "input_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

NameList::~NameList() {
    std::free(buffer);
    if (owned && file != nullptr) std::fclose(file);
}

bool NameList::open(const std::string& path, char ending, std::string& error) {
    separator = ending;
    owned = path != "-";
    file = owned ? std::fopen(path.c_str(), "re") : stdin;
    if (file == nullptr) error = std::strerror(errno);
    return file != nullptr;
}

bool NameList::next(std::string& name, std::string& error) {
    for (;;) {
        errno = 0;
        const ssize_t length = getdelim(&buffer, &capacity, separator, file);
        if (length < 0) {
            if (std::ferror(file)) error = std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        name.assign(buffer, static_cast<std::size_t>(length));
        // The last name may lack its ending, so it is cut only where present: a, newline, newline,
        // b gives a and then b.
        if (!name.empty() && name.back() == separator) name.pop_back();
        if (!name.empty()) return true;
    }
}

bool FolderTree::next(Entry& entry) {
    while (!pending.empty()) {
        Folder& folder = pending.back();
        const std::string here = root + "/" + folder.relative;
        if (!folder.read) {
            folder.read = true;
            DIR* listing = opendir(here.c_str());
            if (listing == nullptr) {
                entry = Entry{Kind::Unreadable, folder.relative, std::strerror(errno)};
                pending.pop_back();
                return true;
            }
            while (const dirent* found = readdir(listing)) {
                if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
                unsigned char type = found->d_type;
                // Some file systems leave the type out. lstat keeps a link a link, so it is not
                // walked as a folder.
                if (type == DT_UNKNOWN) {
                    struct stat info {};
                    if (lstat((here + found->d_name).c_str(), &info) == 0) type = IFTODT(info.st_mode);
                }
                folder.names.emplace_back(found->d_name, type);
            }
            closedir(listing);
            std::sort(folder.names.begin(), folder.names.end());
        }
        if (folder.at == folder.names.size()) {
            pending.pop_back();
            continue;
        }
        // The position moves on before a subfolder is pushed, so the walk resumes after it: a
        // folder `a` holding `x`, beside a file `b`, gives a/x and then b.
        const auto [name, type] = folder.names[folder.at++];
        const std::string relative = folder.relative + name;
        if (type == DT_DIR) {
            pending.push_back({relative + "/", {}, 0, false});  // `folder` is no longer to be used
            continue;
        }
        struct stat info {};
        // stat follows the link; one that leads nowhere fails here and is given as a file.
        const bool linkedFolder = type == DT_LNK && stat((root + "/" + relative).c_str(), &info) == 0 &&
                                  S_ISDIR(info.st_mode);
        entry = Entry{linkedFolder ? Kind::FolderLink : Kind::File, relative, ""};
        return true;
    }
    return false;
}
