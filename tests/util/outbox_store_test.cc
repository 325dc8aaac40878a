#include "util/outbox_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fault_files.h"
#include "support/outbox_files.h"
#include "support/temp_dir.h"
#include "util/bytes.h"

namespace ab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Le32;
constexpr auto Rec = &test::OutboxRecord;
constexpr auto Index = &test::OutboxIndex;

class OutboxStoreTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return dir_.path() / "dd8"; }
  fs::path IndexFile() const { return Dir() / "backsoob.dat"; }
  fs::path Data(int n) const { return Dir() / ("bs" + std::to_string(n) + ".dat"); }

  // A store over files written beforehand, as another program leaves them.
  void Prepare(const std::string& index, const std::string& bs0, const std::string& bs1 = {}) {
    fs::create_directories(Dir());
    test::WriteFileText(IndexFile(), index);
    test::WriteFileText(Data(0), bs0);
    if (!bs1.empty()) test::WriteFileText(Data(1), bs1);
  }
  std::unique_ptr<OutboxStore> Open() {
    auto s = std::make_unique<OutboxStore>(dir_.path());
    s->SubDir = "dd8";
    s->SetOpenRetries(2, 0ms);
    s->Load();
    return s;
  }
  // A store over the given file layer, loaded.
  std::unique_ptr<OutboxStore> OpenOver(test::FaultFiles& files) {
    auto s = std::make_unique<OutboxStore>(dir_.path(), files);
    s->SubDir = "dd8";
    s->Load();
    return s;
  }
  // Messages "a" and "b", a file each.
  void PutAB(test::FaultFiles& files) const {
    files.Put(IndexFile(), Index(2, 0, 1));
    files.Put(Data(0), Rec("a"));
    files.Put(Data(1), Rec("b"));
  }
  // The message, or "<none>" for a false result (which must also leave an empty text).
  static std::string Read(OutboxStore& s) {
    std::string out = "unset";
    if (s.ReadCurrent(out)) return out;
    EXPECT_EQ(out, "");
    return "<none>";
  }

  test::TempDir dir_;
};

TEST_F(OutboxStoreTest, FreshFolderGetsAnEmptyIndex) {
  auto s = Open();
  EXPECT_EQ(test::ReadFileText(IndexFile()), Index(0, 0, 0));
  EXPECT_EQ(test::ReadFileText(IndexFile()).substr(0, 4), "\xFF\xFF\xEE\x0F");
  EXPECT_EQ(s->Pending(), 0);
  EXPECT_EQ(Read(*s), "<none>");
}

TEST_F(OutboxStoreTest, WithoutSubDirNothingIsTouched) {
  OutboxStore s(dir_.path());
  s.Load();
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  std::string out = "x";
  EXPECT_FALSE(s.ReadCurrent(out));
  EXPECT_EQ(out, "");
  s.RemoveCurrent();
  s.Reset();
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// An index that no sound store has is replaced by a fresh one; the data files are then ignored.
TEST_F(OutboxStoreTest, UnusableIndexIsReplaced) {
  const struct {
    const char* name;
    std::string index;
  } cases[] = {
      {"wrong signature", Le32(0x0FEEFFFE) + Le32(1) + Le32(0) + Le32(0)},
      {"too short", Le32(OutboxStore::kSignature) + Le32(1)},
      {"empty", ""},
      {"read after write", Index(1, 2, 1)},
      {"negative pending", Index(-3, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.index, Rec("a"));
    auto s = Open();
    EXPECT_EQ(s->Pending(), 0);
    EXPECT_EQ(test::ReadFileText(IndexFile()), Index(0, 0, 0));
  }
}

TEST_F(OutboxStoreTest, TwoRecordsInOneFileAreSentInOrder) {
  Prepare(Index(2, 0, 0), Rec("{\"a\":1}") + Rec("{\"b\":2}"));
  auto s = Open();
  EXPECT_EQ(s->Pending(), 2);
  EXPECT_EQ(Read(*s), "{\"a\":1}");
  EXPECT_EQ(Read(*s), "{\"a\":1}");  // reading does not consume
  s->RemoveCurrent();
  EXPECT_EQ(test::ReadFileText(Data(0)), Rec("{\"b\":2}"));
  EXPECT_EQ(test::ReadFileText(IndexFile()), Index(1, 0, 0));
  EXPECT_EQ(Read(*s), "{\"b\":2}");
  s->RemoveCurrent();
  EXPECT_EQ(s->Pending(), 0);
  ASSERT_TRUE(fs::exists(Data(0)));  // stays for the producer to append to
  EXPECT_EQ(fs::file_size(Data(0)), 0u);
  EXPECT_EQ(test::ReadFileText(IndexFile()), Index(0, 0, 0));
  s->RemoveCurrent();  // nothing pending: nothing happens
  EXPECT_EQ(test::ReadFileText(IndexFile()), Index(0, 0, 0));
}

TEST_F(OutboxStoreTest, EmptiedFileMovesTheReaderToTheNextOne) {
  Prepare(Index(2, 0, 1), Rec("first"), Rec("second"));
  auto s = Open();
  EXPECT_EQ(Read(*s), "first");
  s->RemoveCurrent();
  EXPECT_FALSE(fs::exists(Data(0)));
  EXPECT_EQ(s->ReadIndex(), 1);
  EXPECT_EQ(test::ReadFileText(IndexFile()), Index(1, 1, 1));
  EXPECT_EQ(Read(*s), "second");
}

// Damaged or unusual contents of the current file: what is read first, and what the file holds
// once that record is removed. A sound record after a damaged one survives the removal.
TEST_F(OutboxStoreTest, DamagedRecordsNeverHideTheSoundOnesBehindThem) {
  const std::string long_text(255, 'x');  // its length field starts with FF
  const struct {
    const char* name;
    std::string file;
    std::string first;
    std::string after_remove;
  } cases[] = {
      {"stray bytes first", "junk" + Rec("a"), "a", ""},
      {"end marker then start marker", "\xFE\xFF" + Rec("a") + Rec("b"), "a", Rec("b")},
      {"a third FF before the marker", "\xFF" + Rec("a"), "a", ""},
      {"FE before a length that starts with FF", "\xFE" + Rec(long_text), long_text, ""},
      {"message holding FF FF", "z" + Rec("\xFF\xFF"), "\xFF\xFF", ""},
      {"end marker missing", "\xFF\xFF" + Le32(3) + "abc" + Rec("next"), "<none>", Rec("next")},
      {"length past the end", "\xFF\xFF" + Le32(1000) + "abc" + Rec("next"), "<none>", Rec("next")},
      {"length past the end, alone", "\xFF\xFF" + Le32(1000) + "abc", "<none>", ""},
      {"negative length", "\xFF\xFF" + Le32(-6) + "\xFE\xFF", "<none>", ""},
      {"length field cut short", "\xFF\xFF\x01", "<none>", ""},
      {"no start marker at all", "just text\xFE\xFF", "<none>", ""},
      {"length 0", Rec("") + Rec("b"), "", Rec("b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(Index(2, 0, 0), c.file);
    auto s = Open();
    EXPECT_EQ(Read(*s), c.first);
    s->RemoveCurrent();
    EXPECT_EQ(test::ReadFileText(Data(0)), c.after_remove);
    EXPECT_EQ(s->Pending(), 1);
  }
}

TEST_F(OutboxStoreTest, AMessageReadButNotRemovedIsReadAgainAfterARestart) {
  Prepare(Index(2, 0, 0), "xx" + Rec("a") + Rec("b"));
  auto first = Open();
  EXPECT_EQ(Read(*first), "a");
  first.reset();
  auto again = Open();
  EXPECT_EQ(Read(*again), "a");
  again->RemoveCurrent();
  EXPECT_EQ(Read(*again), "b");
}

TEST_F(OutboxStoreTest, EmptyCurrentFileResetsTheStore) {
  Prepare(Index(3, 0, 0), "");
  auto s = Open();
  EXPECT_EQ(Read(*s), "<none>");
  EXPECT_EQ(s->Pending(), 0);
  EXPECT_FALSE(fs::exists(Data(0)));
  EXPECT_EQ(test::ReadFileText(IndexFile()), Index(0, 0, 0));
}

// An empty or missing file with later files behind it (left so by a stop between truncation
// and the index update) is skipped, not taken as a reason to delete the later files.
TEST_F(OutboxStoreTest, SpentFileBeforeLaterOnesIsSkipped) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "empty");
    Prepare(Index(1, 0, 1), "", Rec("later"));
    if (missing) fs::remove(Data(0));
    auto s = Open();
    EXPECT_EQ(Read(*s), "later");
    EXPECT_EQ(test::ReadFileText(IndexFile()), Index(1, 1, 1));
    EXPECT_FALSE(fs::exists(Data(0)));
  }
}

TEST_F(OutboxStoreTest, FileThatCannotBeOpenedCountsTheRemovalInMemoryOnly) {
  Prepare(Index(2, 0, 0), "");
  fs::remove(Data(0));
  fs::create_directory(Data(0));  // exists, but no open succeeds
  auto s = Open();
  EXPECT_EQ(Read(*s), "<none>");
  s->RemoveCurrent();
  EXPECT_EQ(s->Pending(), 1);
  EXPECT_EQ(test::ReadFileText(IndexFile()), Index(2, 0, 0));
}

TEST_F(OutboxStoreTest, ResetDeletesOnlyTheStoresFilesAndIsBounded) {
  Prepare(Index(5, 0, INT_MAX), Rec("a"), Rec("b"));
  test::WriteFileText(Dir() / "bs7.dat", Rec("c"));
  test::WriteFileText(Dir() / "bs07.dat", "not ours");
  test::WriteFileText(Dir() / "notes.dat", "not ours");
  auto s = Open();
  s->Reset();
  EXPECT_FALSE(fs::exists(Data(0)));
  EXPECT_FALSE(fs::exists(Data(1)));
  EXPECT_FALSE(fs::exists(Dir() / "bs7.dat"));
  EXPECT_TRUE(fs::exists(Dir() / "bs07.dat"));
  EXPECT_TRUE(fs::exists(Dir() / "notes.dat"));
  EXPECT_EQ(test::ReadFileText(IndexFile()), Index(0, 0, 0));
  EXPECT_EQ(s->Pending(), 0);
  EXPECT_EQ(s->WriteIndex(), 0);
}

// Spent files before a far WriteIndex cost one listing and one index write, not a walk over
// every number in between.
TEST_F(OutboxStoreTest, SkippingSpentFilesIsBoundedByTheFilesThatExist) {
  constexpr int32_t kFar = 2'000'000'000;
  test::FaultFiles files;
  files.Put(IndexFile(), Index(1, 0, kFar));
  files.Put(Data(0), "");
  files.Put(Data(kFar), Rec("far"));
  OutboxStore s(dir_.path(), files);
  s.SubDir = "dd8";
  s.Load();
  const int64_t before = files.Steps();
  EXPECT_EQ(Read(s), "far");
  EXPECT_LE(files.Steps() - before, 5);
  EXPECT_EQ(files.Text(IndexFile()), Index(1, kFar, kFar));
  EXPECT_EQ(files.Names().size(), 2u);  // bs0.dat is gone
}

// Fails the first folder flush or the first write after Arm, the way a full or failing disk
// does: a flush fails after the rename it should have made durable, a write before anything
// is renamed.
class FailOnce : public test::FaultFiles {
 public:
  enum class Op { None, SyncDir, WriteNew, Remove };
  Op Armed = Op::None;
  int Times = 1;  // how many calls of the armed operation fail

  std::error_code WriteNew(const fs::path& path, std::span<const uint8_t> bytes) override {
    if (Take(Op::WriteNew)) return std::make_error_code(std::errc::no_space_on_device);
    return FaultFiles::WriteNew(path, bytes);
  }
  std::error_code SyncDir(const fs::path& dir) override {
    if (Take(Op::SyncDir)) return std::make_error_code(std::errc::io_error);
    return FaultFiles::SyncDir(dir);
  }
  std::error_code Remove(const fs::path& path) override {
    if (Take(Op::Remove)) return std::make_error_code(std::errc::io_error);
    return FaultFiles::Remove(path);
  }

 private:
  bool Take(Op op) {
    if (Armed != op) return false;
    if (--Times <= 0) Armed = Op::None;
    return true;
  }
};

// A removal whose rewrite failed must not make the reader pass over the next message, whether
// the record is still in the file (kept in memory) or already gone (only the flush failed).
TEST_F(OutboxStoreTest, FailedRewriteNeverSkipsTheNextMessage) {
  const struct {
    const char* name;
    FailOnce::Op op;
    int64_t unstored;
  } cases[] = {
      {"write of the remainder fails", FailOnce::Op::WriteNew, 1},
      {"folder flush after the rename fails", FailOnce::Op::SyncDir, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailOnce files;
    files.Put(IndexFile(), Index(3, 0, 0));
    files.Put(Data(0), Rec("a") + Rec("b") + Rec("c"));
    OutboxStore s(dir_.path(), files);
    s.SubDir = "dd8";
    s.Load();
    std::string delivered;
    for (int guard = 0; guard < 6 && s.Pending() > 0; ++guard) {
      delivered += Read(s);
      files.Armed = guard == 0 ? c.op : FailOnce::Op::None;
      s.RemoveCurrent();
    }
    EXPECT_EQ(delivered, "abc");
    EXPECT_EQ(s.StoreFailures(), c.unstored);
    EXPECT_EQ(s.Pending(), 0);
  }
}

// A data file that cannot be deleted is an unstored removal, reported as such; the next file
// is still read.
TEST_F(OutboxStoreTest, FailedDeletionIsReportedAndTheNextFileFollows) {
  FailOnce files;
  PutAB(files);
  auto s = OpenOver(files);
  EXPECT_EQ(Read(*s), "a");
  files.Armed = FailOnce::Op::Remove;
  s->RemoveCurrent();
  EXPECT_EQ(s->StoreFailures(), 1);
  EXPECT_TRUE(s->LastError());
  EXPECT_EQ(Read(*s), "b");
  s->RemoveCurrent();
  EXPECT_EQ(s->Pending(), 0);
}

// A removal whose folder flush failed could still be undone by a power cut: the next removal
// waits for a flush that succeeds (it is only counted meanwhile), so one crash brings back at
// most one removed message.
TEST_F(OutboxStoreTest, NextRemovalWaitsForAFailedFolderFlush) {
  FailOnce files;
  PutAB(files);
  auto s = OpenOver(files);
  EXPECT_EQ(Read(*s), "a");
  files.Armed = FailOnce::Op::SyncDir;
  files.Times = 3;  // the removal's flush, the index's and the retry
  s->RemoveCurrent();
  EXPECT_EQ(s->StoreFailures(), 0);
  EXPECT_EQ(Read(*s), "b");
  s->RemoveCurrent();
  EXPECT_EQ(s->StoreFailures(), 1);
  EXPECT_EQ(files.Text(Data(1)), Rec("b"));
  EXPECT_EQ(s->Pending(), 0);
}

// A spent file whose deletion failed must not come back as the current file after a reset,
// even when the reset cannot delete it either: the next message a producer adds is the one
// delivered.
TEST_F(OutboxStoreTest, ResetNeverBringsBackASpentFile) {
  for (const int failures : {1, 2}) {  // the first deletion; that one and the reset's
    SCOPED_TRACE(std::to_string(failures) + " failed deletions");
    FailOnce files;
    PutAB(files);
    {
      auto s = OpenOver(files);
      EXPECT_EQ(Read(*s), "a");
      files.Armed = FailOnce::Op::Remove;
      files.Times = failures;
      s->RemoveCurrent();  // bs0.dat stays, spent
      EXPECT_EQ(Read(*s), "b");
      s->RemoveCurrent();
      s->Reset();
      // A producer appends to the file the index names as the last one.
      const auto last = Data(s->WriteIndex());
      files.Put(last, files.Text(last) + Rec("c"));
      files.Put(IndexFile(), Index(1, s->ReadIndex(), s->WriteIndex()));
    }
    EXPECT_EQ(Read(*OpenOver(files)), "c");
  }
}

// What an interrupted removal leaves is cleared at the next start: temporary files, and a data
// file below ReadIndex whose deletion came after the index had moved on.
TEST_F(OutboxStoreTest, LoadSweepsWhatAnInterruptedRemovalLeft) {
  Prepare(Index(1, 1, 1), Rec("spent"), Rec("next"));
  test::WriteFileText(Dir() / "bs1.dat.tmp", "half");
  test::WriteFileText(Dir() / "backsoob.dat.tmp", "half");
  test::WriteFileText(Dir() / "notes.tmp", "not ours");
  auto s = Open();
  EXPECT_FALSE(fs::exists(Data(0)));
  EXPECT_FALSE(fs::exists(Dir() / "bs1.dat.tmp"));
  EXPECT_FALSE(fs::exists(Dir() / "backsoob.dat.tmp"));
  EXPECT_TRUE(fs::exists(Dir() / "notes.tmp"));
  EXPECT_EQ(Read(*s), "next");
}

}  // namespace
}  // namespace ab
