// malloc and free for the DOS build: blocks are taken from a fixed arena in
// the program's segment, one after the other like a stack. Freeing the top
// block gives its space back, together with any freed blocks below it; a
// block freed further down waits until the blocks above it go. The program
// holds at most an output and an input buffer at a time, freed in the
// reverse order of their taking, so the arena never fills up with holes.
// When it is full, malloc gives a null pointer, which the streams report as
// a failed open.
#include <cstddef>

namespace {

struct Block {
  std::size_t size;  // of the whole block, this header included
  bool in_use;
};

constexpr std::size_t alignment = 16;

alignas(alignment) unsigned char arena[KZF_DOS_HEAP_SIZE];
std::size_t top = 0;  // arena[0, top) holds the blocks

Block* block_at(std::size_t offset) { return reinterpret_cast<Block*>(arena + offset); }

constexpr std::size_t header_size = (sizeof(Block) + alignment - 1) / alignment * alignment;

// The block just below `offset`: each block's last word is its own size.
std::size_t size_below(std::size_t offset) {
  return *reinterpret_cast<std::size_t*>(arena + offset - sizeof(std::size_t));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  // Each block is its header, its data rounded up, and a last unit that
  // holds its size again, for free() to walk down.
  const std::size_t room = sizeof(arena) - top;
  if (room < header_size + alignment || size > room - header_size - alignment) return nullptr;
  const std::size_t whole =
      header_size + (size + alignment - 1) / alignment * alignment + alignment;
  if (whole > room) return nullptr;
  Block* block = block_at(top);
  block->size = whole;
  block->in_use = true;
  *reinterpret_cast<std::size_t*>(arena + top + whole - sizeof(std::size_t)) = whole;
  void* data = arena + top + header_size;
  top += whole;
  return data;
}

void free(void* data) {
  if (data == nullptr) return;
  block_at(static_cast<std::size_t>(static_cast<unsigned char*>(data) - arena) - header_size)
      ->in_use = false;
  while (top > 0 && !block_at(top - size_below(top))->in_use) top -= size_below(top);
}

}  // extern "C"
