#pragma once
// A machine's state as bytes. Each part describes its state once, in one function that both
// saves and loads it through a SnapshotIo (`void Snap(SnapshotIo& io)`), so the two
// directions cannot drift apart and a part added later plugs in with that one function.
// The bytes are host-independent little-endian values; `Section` tags mark each part, so a
// layout that does not match is refused at its first field, naming the part.
//
// The file around them (SealSnapshot / UnsealSnapshot): a magic, the format version, the
// simulator's state layout, the identity of the image it was taken from, the payload's
// length and a checksum, all checked before a byte of state is used.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sim {

static_assert(std::endian::native == std::endian::little, "snapshots store host values as little-endian");

class SnapshotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// FNV-1a, 64 bits: the payload's checksum and the image's identity.
inline uint64_t Fnv1a(std::span<const uint8_t> bytes, uint64_t hash = 0xcbf29ce484222325ull) {
  for (const uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}

class SnapshotIo;
template <class T>
concept SnapshotPart = requires(T& t, SnapshotIo& io) {
  t.Snap(io);
};

// A layer above the machine with state of its own (kernel awareness), saved and loaded with
// the machine's.
class StatePart {
 public:
  virtual ~StatePart() = default;
  virtual void Snap(SnapshotIo& io) = 0;
};

class SnapshotIo {
 public:
  // Saving: appends to `out`.
  explicit SnapshotIo(std::vector<uint8_t>& out) : out_(&out) {}
  // Loading: reads `in`, which must outlive the loading.
  explicit SnapshotIo(std::span<const uint8_t> in) : in_(in) {}

  bool loading() const { return out_ == nullptr; }
  bool AtEnd() const { return next_ == in_.size(); }

  // Marks (saving) or expects (loading) the start of a part.
  void Section(std::string_view tag) {
    std::string found(tag);
    (*this)(found);
    if (found != tag) throw SnapshotError("snapshot layout differs: expected part '" + std::string(tag) + "'");
    part_ = tag;
  }

  void Raw(void* data, size_t size) {
    if (!loading()) {
      const auto* p = static_cast<const uint8_t*>(data);
      out_->insert(out_->end(), p, p + size);
      return;
    }
    if (in_.size() - next_ < size) Fail("ends early");
    std::memcpy(data, in_.data() + next_, size);
    next_ += size;
  }

  template <class T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  void operator()(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      uint8_t b = v;
      Raw(&b, 1);
      if (b > 1) Fail("holds a bad flag");
      v = b;
    } else {
      Raw(&v, sizeof v);
    }
  }
  template <SnapshotPart T>
  void operator()(T& part) {
    part.Snap(*this);
  }
  template <class T, size_t N>
  void operator()(std::array<T, N>& a) {
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      Raw(a.data(), sizeof(T) * N);
    } else {
      for (T& e : a) (*this)(e);
    }
  }
  void operator()(std::string& s) {
    uint64_t size = s.size();
    (*this)(size);
    if (loading()) s.resize(Checked(size));
    Raw(s.data(), s.size());
  }
  template <class T>
  void operator()(std::vector<T>& v) {
    uint64_t size = v.size();
    (*this)(size);
    if (loading()) v.resize(Checked(size));
    for (T& e : v) (*this)(e);
  }
  template <class T>
  void operator()(std::optional<T>& o) {
    bool has = o.has_value();
    (*this)(has);
    if (loading()) o = has ? std::optional<T>(T{}) : std::nullopt;
    if (has) (*this)(*o);
  }
  template <class K, class V>
  void operator()(std::map<K, V>& m) {
    uint64_t size = m.size();
    (*this)(size);
    if (!loading()) {
      for (auto& [k, v] : m) {
        K key = k;
        (*this)(key);
        (*this)(v);
      }
      return;
    }
    m.clear();
    for (size_t i = 0, n = Checked(size); i < n; ++i) {
      K key{};
      (*this)(key);
      (*this)(m[key]);
    }
  }

  // Throws SnapshotError naming the part being read: "snapshot holds a bad count (in part 'uart')".
  [[noreturn]] void Fail(std::string_view what) const {
    throw SnapshotError("snapshot " + std::string(what) + (part_.empty() ? "" : " (in part '" + part_ + "')"));
  }

  // Several fields in order: io.Fields(a, b, c).
  template <class... T>
  void Fields(T&... fields) {
    ((*this)(fields), ...);
  }

 private:
  // A count read from the file is at most what the rest of the file could hold.
  size_t Checked(uint64_t count) const {
    if (count > in_.size() - next_) Fail("holds a bad count");
    return static_cast<size_t>(count);
  }

  std::string part_;

  std::vector<uint8_t>* out_ = nullptr;
  std::span<const uint8_t> in_;
  size_t next_ = 0;
};

// What a snapshot belongs to: refused on load unless both match the loading side.
struct SnapshotIdentity {
  std::string layout;  // the simulator's state layout (Machine::kSnapshotLayout)
  uint64_t image = 0;  // the image's identity (Image::Identity)
};

inline constexpr std::array<char, 8> kSnapshotMagic{'S', '2', '4', '1', '0', 'S', 'N', 'P'};
inline constexpr uint32_t kSnapshotFormat = 1;

inline std::vector<uint8_t> SealSnapshot(std::span<const uint8_t> payload, const SnapshotIdentity& id) {
  std::vector<uint8_t> file;
  SnapshotIo io(file);
  std::array<char, 8> magic = kSnapshotMagic;
  uint32_t format = kSnapshotFormat;
  std::string layout = id.layout;
  uint64_t image = id.image, size = payload.size(), sum = Fnv1a(payload);
  io.Fields(magic, format, layout, image, size, sum);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

// The payload of a sealed snapshot, or SnapshotError with one line saying why not.
inline std::span<const uint8_t> UnsealSnapshot(std::span<const uint8_t> file, const SnapshotIdentity& id) {
  SnapshotIo io(file);
  std::array<char, 8> magic{};
  uint32_t format = 0;
  std::string layout;
  uint64_t image = 0, size = 0, sum = 0;
  try {
    io.Fields(magic, format);
  } catch (const SnapshotError&) {
    throw SnapshotError("not a snapshot (too short)");
  }
  if (magic != kSnapshotMagic) throw SnapshotError("not a snapshot (no snapshot header)");
  if (format != kSnapshotFormat)
    throw SnapshotError("snapshot format " + std::to_string(format) + ", this simulator reads format " +
                        std::to_string(kSnapshotFormat));
  try {
    io.Fields(layout, image, size, sum);
  } catch (const SnapshotError&) {
    throw SnapshotError("snapshot damaged (header cut short)");
  }
  if (layout != id.layout) throw SnapshotError("snapshot from another simulator (" + layout + ")");
  if (image != id.image) throw SnapshotError("snapshot of another image");
  const size_t header = file.size() - size;
  if (size > file.size() || header != SealSnapshot({}, id).size())
    throw SnapshotError("snapshot damaged (length does not match)");
  const std::span<const uint8_t> payload = file.subspan(header);
  if (Fnv1a(payload) != sum) throw SnapshotError("snapshot damaged (checksum does not match)");
  return payload;
}

}  // namespace sim
