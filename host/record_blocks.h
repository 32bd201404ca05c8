// Memory for the host's vessel records: blocks that grow to 2 MiB, each
// record placed after the last, all freed at once when the world is reset.
// A pass over the vessels then walks memory in creation order, and on Linux
// the large blocks ask for huge pages, so that a pass over a world larger
// than the caches is not held up translating an address for every vessel.
#pragma once

#include <cstddef>
#include <vector>

namespace vhost {

class RecordBlocks {
  public:
    RecordBlocks() = default;
    ~RecordBlocks() { Release(); }
    RecordBlocks(const RecordBlocks&) = delete;
    RecordBlocks& operator=(const RecordBlocks&) = delete;

    // Room for an object of `size` bytes, at a cache line's boundary; throws
    // std::bad_alloc when there is none.
    void* Allocate(std::size_t size);
    // Frees every block: whatever was placed in them must be gone first.
    void Release();

  private:
    struct Block {
        char* data;
        std::size_t size;
    };
    std::vector<Block> blocks_;
    std::size_t used_ = 0;  // bytes of the last block taken
};

}  // namespace vhost
