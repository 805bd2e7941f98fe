// A host row that ends where an inaccessible page begins, so a writer that
// reads one byte past the row the host gave crashes instead of passing.
#ifndef TGAWR_TESTS_GUARDED_ROW_H
#define TGAWR_TESTS_GUARDED_ROW_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

class GuardedRow {
public:
    explicit GuardedRow(const std::vector<std::uint8_t>& bytes) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t room = (bytes.size() + page - 1) / page * page;
        mappedSize = room + page;
        void* mapped = mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) std::abort();
        base = static_cast<std::uint8_t*>(mapped);
        if (mprotect(base + room, page, PROT_NONE) != 0) std::abort();
        start = base + room - bytes.size();
        if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    }
    ~GuardedRow() { munmap(base, mappedSize); }
    GuardedRow(const GuardedRow&) = delete;
    GuardedRow& operator=(const GuardedRow&) = delete;

    const std::uint8_t* data() const { return start; }

private:
    std::uint8_t* base = nullptr;
    std::uint8_t* start = nullptr;
    std::size_t mappedSize = 0;
};

#endif
