#pragma once
// What `monitor reset` puts back into memory before the power-on reset: the image the
// simulator was started with or, once gdb has `load`ed one, the bytes of that load.
//
// gdb's `load` is plain memory writes, like `set var`. It writes each section whole, while
// a variable of a scalar type (a number, a pointer) goes in one write of at most
// kScalarMax bytes; so a stop in which the debugger writes more than that at once counts as
// a load: every write of that stop becomes the image a reset restores, replacing any
// earlier load. Writes in other stops (variables, patched instructions) are undone by the
// next reset.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {
class Bus;
class Image;
}  // namespace sim

namespace sim::gdb {

class ResetImage {
 public:
  static constexpr size_t kScalarMax = 8;

  // `image` may be null: without a load, a reset then keeps memory as it is.
  explicit ResetImage(const Image* image) : image_(image) {}

  // A debugger write that succeeded.
  void Wrote(uint32_t address, std::span<const uint8_t> data);
  // The target runs again (or is reset): the writes since it stopped were a load or not.
  void Resumed();
  // Writes the image back and says which ("image build/app.elf reloaded", "the image gdb
  // loaded restored"), or is empty when there is none.
  std::string Restore(Bus& bus);

 private:
  struct Block {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  const Image* image_;
  std::vector<Block> this_stop_;  // in the order written
  bool this_stop_loads_ = false;
  std::vector<Block> loaded_;
};

}  // namespace sim::gdb
