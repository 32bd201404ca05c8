#include "record_blocks.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vhost {

namespace {

constexpr std::size_t kLine = 64;
constexpr std::size_t kFirst = 64 << 10;  // a small world stays small
constexpr std::size_t kHuge = 2 << 20;    // a huge page of x86-64 Linux

std::align_val_t AlignmentOf(std::size_t block) {
    return std::align_val_t(block >= kHuge ? kHuge : kLine);
}

}  // namespace

void* RecordBlocks::Allocate(std::size_t size) {
    size = (size + kLine - 1) / kLine * kLine;
    if (blocks_.empty() || used_ + size > blocks_.back().size) {
        std::size_t next = blocks_.empty() ? kFirst : blocks_.back().size * 2;
        if (next > kHuge) next = kHuge;
        while (next < size) next *= 2;
        blocks_.reserve(blocks_.size() + 1);
        char* data = static_cast<char*>(::operator new(next, AlignmentOf(next)));
#if defined(__linux__)
        // Only a hint: the block serves as well without huge pages.
        if (next >= kHuge) madvise(data, next, MADV_HUGEPAGE);
#endif
        blocks_.push_back({data, next});
        used_ = 0;
    }
    void* at = blocks_.back().data + used_;
    used_ += size;
    return at;
}

void RecordBlocks::Release() {
    for (const Block& b : blocks_) ::operator delete(b.data, AlignmentOf(b.size));
    blocks_.clear();
    used_ = 0;
}

}  // namespace vhost
