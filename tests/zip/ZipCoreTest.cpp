// The zip layer's two inflaters against each other: the suite's inflater in
// one call and zlib as a stream give the same bytes and the same error
// numbers, to memory and to files, on good entries, on damaged ones and on
// hand-made data that looser decoders accept.
#include <fcntl.h>
#include <unistd.h>

#include "ZipInternal.h"
#include "ZipSupport.h"

namespace vttest {
namespace {

using zipcore::ExtractSink;
using zipcore::InflateMode;

struct Outcome {
  bool ok;
  int error;
  std::string bytes;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.ok ? "ok" : "failed") << " error " << o.error << " (" << o.bytes.size() << " bytes)";
}

class ZipCoreTest : public ZipTest {
 protected:
  Outcome Extract(mz_zip_archive* zip, uint32_t index, InflateMode mode, bool toFile) {
    mz_zip_archive_file_stat st;
    EXPECT_TRUE(mz_zip_file_stat(zip, index, &st));
    zip->m_last_error = MZ_ZIP_NO_ERROR;
    ExtractSink sink;
    std::string mem(static_cast<size_t>(st.m_uncomp_size), '\0');
    std::string out = Path("out.bin");
    if (toFile) {
      sink.fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
      sink.mem = reinterpret_cast<uint8_t*>(mem.data());
      sink.memSize = mem.size();
    }
    bool ok = zipcore::ExtractEntry(zip, st, sink, mode);
    if (toFile) close(sink.fd);
    return {ok, zip->m_last_error, ok ? (toFile ? ReadFile(out) : mem) : ""};
  }

  // Every entry of the archive (or only entry `only`), through both
  // inflaters and both sinks; the outcomes in `outcomes`.
  void CompareInflaters(const std::string& archive, std::vector<Outcome>* outcomes, int64_t only = -1) {
    mz_zip_archive zip{};
    ASSERT_TRUE(mz_zip_reader_init_file(&zip, Path(archive).c_str(), 0, 0, 0)) << zip.m_last_error;
    for (uint32_t i = 0; i < mz_zip_get_num_files(&zip); ++i) {
      if (only >= 0 && i != only) continue;
      SCOPED_TRACE(i);
      Outcome whole = Extract(&zip, i, InflateMode::Whole, false);
      EXPECT_EQ(Extract(&zip, i, InflateMode::Stream, false), whole);
      EXPECT_EQ(Extract(&zip, i, InflateMode::Whole, true), whole);
      EXPECT_EQ(Extract(&zip, i, InflateMode::Stream, true), whole);
      if (outcomes) outcomes->push_back(whole);
    }
    mz_zip_reader_end(&zip);
  }
};

constexpr const char* kMakeEntries = R"(
import zipfile, random
random.seed(11)
words = [''.join(random.choice('abcdefgh') for _ in range(random.randint(1, 8))) for _ in range(500)]
def text(n):
    s = ' '.join(random.choice(words) for _ in range(n // 3 + 1)).encode()
    return s[:n]
def noise(n):
    return bytes(random.getrandbits(8) for _ in range(n))
entries = [b'', b'a', text(100), text(65535), text(65536) , noise(65537), text(300000) + noise(50000), b'z' * 2000000]
with zipfile.ZipFile('e.zip', 'w') as z:
    for i, data in enumerate(entries):
        for level in (1, 6, 9):
            z.writestr('e%d-%d' % (i, level), data, zipfile.ZIP_DEFLATED, level)
            open('src%d' % i, 'wb').write(data)
print(len(entries))
)";

TEST_F(ZipCoreTest, InflatersAgreeOnGoodEntries) {
  int entries = std::stoi(Python(kMakeEntries));
  std::vector<Outcome> got;
  CompareInflaters("e.zip", &got);
  ASSERT_EQ(got.size(), static_cast<size_t>(entries) * 3);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], (Outcome{true, 0, ReadFile(Path("src" + std::to_string(i / 3)))})) << i;
  }
}

// Damaged deflate data, and declared sizes one off: both inflaters fail the
// same way (or, where the damage leaves the data valid, give the same bytes).
TEST_F(ZipCoreTest, InflatersAgreeOnDamagedEntries) {
  Python(kMakeEntries);
  const std::string base = ReadFile(Path("e.zip"));
  Records rec = ReadRecords(base);
  std::mt19937_64 rng(99);
  for (size_t index = 0; index < rec.central.size(); ++index) {
    const CentralRecord& c = rec.central[index];
    if (c.compSize == 0 || c.name.back() != '6') continue;  // level 6 stands for all
    size_t data = c.localOffset + 30 + c.name.size();
    std::vector<std::function<void(std::string&)>> damage;
    for (int k = 0; k < (c.compSize < 70000 ? 16 : 6); ++k) {
      size_t at = data + rng() % c.compSize;
      uint8_t bit = static_cast<uint8_t>(1u << (rng() % 8));
      damage.push_back([=](std::string& b) { b[at] = static_cast<char>(b[at] ^ bit); });
    }
    for (int delta : {-1, 1}) {
      if (c.uncompSize == 0 && delta < 0) continue;
      damage.push_back([&, delta](std::string& b) {
        uint32_t v = c.uncompSize + static_cast<uint32_t>(delta);
        for (int i = 0; i < 4; ++i) b[c.at + 24 + i] = static_cast<char>(v >> (8 * i));
      });
    }
    // Data cut short: the compressed size says less than the stream needs.
    damage.push_back([&](std::string& b) {
      uint32_t v = c.compSize / 2;
      for (int i = 0; i < 4; ++i) b[c.at + 20 + i] = static_cast<char>(v >> (8 * i));
    });
    for (size_t d = 0; d < damage.size(); ++d) {
      SCOPED_TRACE(c.name + " damage " + std::to_string(d));
      std::string b = base;
      damage[d](b);
      WriteFile(Path("d.zip"), b);
      CompareInflaters("d.zip", nullptr, static_cast<int64_t>(index));
    }
  }
}

// Data zlib refuses and looser decoders accept, and data that fills the
// entry's size exactly before it goes on, fails or stops: both inflaters
// give zlib's verdict (the archive's valid entries are read by Python's
// zipfile as well, which checks the hand-made records).
TEST_F(ZipCoreTest, InflatersAgreeOnHandMadeData) {
  const std::vector<HandMadeEntry> cases = HandMadeEntries();
  std::vector<RawEntry> entries;
  for (const HandMadeEntry& c : cases) entries.push_back(c.entry);
  WriteFile(Path("h.zip"), ArchiveOfRawEntries(entries));
  EXPECT_EQ(Python("import zipfile\nz = zipfile.ZipFile('h.zip')\nprint(len(z.read('single distance code')), "
                   "z.read('size filled, then the end').decode())"),
            "13 abcdefgh\n");
  std::vector<Outcome> got;
  CompareInflaters("h.zip", &got);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const HandMadeEntry& c = cases[i];
    EXPECT_EQ(got[i], (Outcome{c.error == 0, static_cast<int>(c.error), c.error == 0 ? c.decoded : ""}))
        << c.entry.name;
  }
}

}  // namespace
}  // namespace vttest
