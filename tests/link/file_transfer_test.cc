/*
 * Tests for receiving and sending files over the link, built on a sync fixture that feeds server
 * datagrams to the link and steps it. FileTransferTest covers reception. Announce sends a sendfile
 * command, and Chunk delivers one file chunk and steps once. The checks cover chunk order,
 * duplicates, resets with codes 12 and 4, refused names, and archives unpacked into dated folders.
 * FileSendTest registers the link first, then offers files from FileQueue and acknowledges chunks
 * through AckAll until the send window has no active transfer. Free-standing tests check
 * ArchiveDatedPath and LocalPathInside directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "link/archive_store.h"
#include "link/link_sync.h"
#include "link/safe_names.h"
#include "sync_fixture.h"
#include "util/bytes.h"

namespace ab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::MakeChunk;
using test::MakeText;
using test::ReadFileText;
using test::WriteFileText;

class FileTransferTest : public test::SyncFixture {
 protected:
  // Events and SentTexts are called only for their side effect, which empties what setup produced,
  // so each test compares only its own output.
  void SetUp() override {
    Make(false);
    Accept();
    Events();
    SentTexts();
  }
  // The name is pasted into the JSON without escaping, so callers pass names already in
  // JSON-escaped form, as the refusal cases below do.
  void Announce(const std::string& name) {
    Command("{\"$c$\":\"sendfile\",\"name\":\"" + name + "\"}");
  }
  // Every call takes a fresh message number, so a repeated chunk sent through here still counts as
  // a duplicate by its chunk index, not by its message number.
  void Chunk(int32_t chunk, int32_t count, int32_t offset, int32_t total, std::string_view data) {
    FromServer(MakeChunk(kKindFile, ++number, chunk, count, offset, total, data));
    Step();
  }
};

// A zero-byte body must still create the file and report getfileok.
TEST_F(FileTransferTest, EmptyFileIsCreatedEmptyAndReported) {
  ServeFile("empty.bin", "");
  ASSERT_TRUE(fs::exists(Temp("empty.bin")));
  EXPECT_EQ(fs::file_size(Temp("empty.bin")), 0u);
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"getfileok\",\"name\":\"empty.bin\"}"});
}

TEST_F(FileTransferTest, ChunksInAnyOrderWithADuplicateMakeTheFileOnce) {
  // 960 + 960 + 4 = 1924 bytes, sent as three chunks at offsets 0, 960 and 1920.
  const std::string body = std::string(960, 'a') + std::string(960, 'b') + "tail";
  Announce("d.bin");
  EXPECT_EQ(SentTexts(), std::vector<std::string>{"{\"$c$\":\"startrecivefile\"}"});
  // The last chunk arrives first; reception must not depend on order.
  Chunk(3, 3, 1920, 1924, "tail");
  Chunk(1, 3, 0, 1924, body.substr(0, 960));
  EXPECT_EQ(link->LoadPercent.load(), 0);  // one map byte, not yet full
  // The same chunk 1 comes again under a new message number and is counted once in
  // DuplicateChunks.
  Chunk(1, 3, 0, 1924, body.substr(0, 960));
  EXPECT_EQ(link->DuplicateChunks.load(), 1);
  EXPECT_TRUE(Events().empty());
  Chunk(2, 3, 960, 1924, body.substr(960, 960));
  // The percentage reaches 100 only once all three chunks are present.
  EXPECT_EQ(link->LoadPercent.load(), 100);
  EXPECT_EQ(ReadFileText(Temp("d.bin")), body);
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"getfileok\",\"name\":\"d.bin\"}"});
  EXPECT_EQ(link->DuplicateChunks.load(), 1);
  // A late repeat of a chunk of the finished file is ignored.
  FromServer(MakeChunk(kKindFile, number, 2, 3, 960, 1924, "zzzz"));
  Step();
  // The late "zzzz" was not written at offset 960, so the finished file keeps its content.
  EXPECT_EQ(ReadFileText(Temp("d.bin")), body);
}

TEST_F(FileTransferTest, TheAwaitedFileRaisesItsFlagAndStays) {
  // Only the file named here raises FileArrived; the other.bmp delivery below must leave it false.
  sync->SetAwaitedFile("pic7.bmp");
  ServeFile("other.bmp", "x");
  EXPECT_FALSE(sync->FileArrived.load());
  ServeFile("pic7.bmp", "BM..");
  EXPECT_TRUE(sync->FileArrived.load());
  EXPECT_EQ(ReadFileText(Temp("pic7.bmp")), "BM..");
}

TEST_F(FileTransferTest, TheEleventhAnnouncementWithoutDataResetsWithCode12) {
  // Ten announcements with no data between them are tolerated, and registration stays.
  for (int i = 0; i < 10; ++i) Announce("slow.bin");
  EXPECT_TRUE(link->Registered.load());
  EXPECT_TRUE(Events().empty());
  // The eleventh announcement resets the link with code 12.
  Announce("slow.bin");
  EXPECT_FALSE(link->Registered.load());
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"disconnected\",\"p\":12}"});
  EXPECT_EQ(SentTexts().size(), 11u);
  // The reset also clears the receiver's announcement count.
  EXPECT_EQ(sync->Receiver().Announcements(), 0);
}

TEST_F(FileTransferTest, DataWithoutAnnouncementResetsWithCode4) {
  // A file chunk with no sendfile before it resets the link with code 4.
  Chunk(1, 1, 0, 3, "abc");
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"disconnected\",\"p\":4}"});
}

TEST_F(FileTransferTest, AnnouncementDuringReceptionResetsWithoutNotice) {
  Announce("big.bin");
  Chunk(1, 2, 0, 1000, std::string(960, 'x'));
  // A second announcement during an unfinished reception resets the link with no disconnected
  // event.
  Announce("other.bin");
  EXPECT_FALSE(link->Registered.load());
  EXPECT_TRUE(Events().empty());
  EXPECT_FALSE(sync->Receiver().Receiving());
  // The partial file is already at its declared total size, so the check reads 1000 bytes, not the
  // 960 that arrived.
  EXPECT_EQ(fs::file_size(Temp("big.bin")), 1000u);  // the partial file stays
}

// A name the link will not write under temp/ costs only that file: its data is swallowed, the
// link stays registered, and an owner waiting for it hears at once that it is not there.
TEST_F(FileTransferTest, NamesLeavingTempAreRefusedWithoutAReset) {
  // A random suffix keeps a leftover file from an earlier run from making the absence checks pass
  // or fail wrongly.
  const std::string outside = "ab-outside-" + std::to_string(std::random_device{}());
  // Each case pairs the name as written inside the JSON string with the path a write would have
  // reached. For example, "..\\\\x" in C++ is "..\\x" in JSON, which decodes to ..\x; with the
  // backslash read as a separator, that lands in dir/x.
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"../" + outside, dir.path() / outside},
      {"..", dir.path() / "temp" / ".."},
      {".", dir.path() / "temp" / "."},
      {"sub/" + outside, dir.path() / "temp" / "sub" / outside},
      {"..\\\\" + outside, dir.path() / outside},
      {"/tmp/" + outside, fs::path("/tmp") / outside},
      {"C:" + outside, dir.path() / "temp" / ("C:" + outside)},
      {"tab\\there", dir.path() / "temp" / "tab\there"},
      {"quote\\\"d", dir.path() / "temp" / "quote\"d"},
  };
  for (const auto& [name, target] : cases) {
    SCOPED_TRACE(name);
    Announce(name);
    // The awaited name is the name as the receiver parsed it, so the refusal itself must raise
    // FileArrived.
    sync->SetAwaitedFile(sync->Receiver().AnnouncedName());
    sync->FileArrived = false;
    // All three chunks share one message number: two parts of the file and a repeat of the first.
    const int64_t first = ++number;
    FromServer(MakeChunk(kKindFile, first, 1, 2, 0, 1000, std::string(960, 'e')));
    FromServer(MakeChunk(kKindFile, first, 2, 2, 960, 1000, std::string(40, 'e')));
    FromServer(MakeChunk(kKindFile, first, 1, 2, 0, 1000, std::string(960, 'e')));  // a repeat
    // A single step handles all three chunks.
    Step();
    EXPECT_TRUE(link->Registered.load());
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(fs::is_regular_file(target));
    EXPECT_FALSE(sync->Receiver().Receiving());
    EXPECT_TRUE(sync->FileArrived.load());
    // The next file of the same connection arrives as usual.
    ServeFile("next.bin", "ok");
    EXPECT_EQ(ReadFileText(Temp("next.bin")), "ok");
    EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"getfileok\",\"name\":\"next.bin\"}"});
    // The refused file's message still moved the expected number past it, so later messages are
    // not held back.
    EXPECT_GT(link->Session().ExpectedNumber(), first);
  }
  EXPECT_FALSE(fs::exists(dir.path() / outside));
  EXPECT_FALSE(fs::exists(dir.path() / "temp" / "sub"));
  int refused = 0;
  // rfind with position 0 matches only lines that start with the prefix.
  for (const auto& l : LogLines()) refused += l.rfind("file name refused: ", 0) == 0;
  // Each of the nine cases logs exactly one refusal.
  EXPECT_EQ(refused, static_cast<int>(cases.size()));
}

TEST_F(FileTransferTest, DotsInsideANameAreAccepted) {
  // ".." inside a name, at its start or at its end is accepted; only the cases above are refused.
  for (const std::string name : {"plan..v2.png", "a..b", "..hidden", "end.."}) {
    SCOPED_TRACE(name);
    ServeFile(name, "pic");
    EXPECT_EQ(ReadFileText(Temp(name)), "pic");
    EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"getfileok\",\"name\":\"" + name + "\"}"});
  }
  EXPECT_TRUE(link->Registered.load());
}

TEST_F(FileTransferTest, ChunkBeyondTheFileSizeIsRefused) {
  Announce("s.bin");
  // 100 bytes at offset 960 would end at 1060, past the 1000-byte total, so the chunk is refused,
  // yet the file is still created at full size.
  Chunk(2, 2, 960, 1000, std::string(100, 'x'));
  EXPECT_EQ(fs::file_size(Temp("s.bin")), 1000u);
  Chunk(1, 2, 0, 1000, std::string(960, 'k'));
  EXPECT_TRUE(Events().empty());  // the refused chunk 2 was not counted
  // 40 bytes at offset 960 end exactly at 1000 and complete the file.
  Chunk(2, 2, 960, 1000, std::string(40, 'm'));
  EXPECT_EQ(ReadFileText(Temp("s.bin")), std::string(960, 'k') + std::string(40, 'm'));
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"getfileok\",\"name\":\"s.bin\"}"});
}

// Builds an archive as a descriptor of kArchiveDescriptorSize bytes, followed by the three bodies
// in the order m, p, z. Byte 0 holds the name length, the name starts at byte 1, and the three
// body lengths are 32-bit values at offsets 35, 43 and 51.
std::string Archive(const std::string& name, const std::string& m, const std::string& p,
                    const std::string& z) {
  std::string d(kArchiveDescriptorSize, '\0');
  d[0] = static_cast<char>(name.size());
  d.replace(1, name.size(), name);
  // Each length is narrowed to int32 before it is written.
  auto put = [&](int at, size_t v) {
    PutI32(reinterpret_cast<uint8_t*>(d.data()) + at, static_cast<int32_t>(v));
  };
  put(35, m.size());
  put(43, p.size());
  put(51, z.size());
  return d + m + p + z;
}

TEST_F(FileTransferTest, ArchivesGoToFoldersOfTheirDate) {
  const fs::path server = dir.path() / "temp" / "10.0.0.1-5000";
  struct Case {
    std::string name;
    fs::path folder;
  };
  // Four digits after the underscore give a year folder. Six or eight digits give year/month, so
  // the day in obj_20240315 adds no third level.
  const std::vector<Case> cases = {
      {"obj_2024", "2024"},
      {"obj_202403", fs::path("2024") / "03"},
      {"obj_20240315", fs::path("2024") / "03"},
  };
  // An older flat copy is moved out of the way and replaced.
  WriteFileText(server / "obj_2024.fz8", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command("{\"$c$\":\"getarchiveok\",\"name\":\"x\",\"filename\":\"arh\\\\" + c.name + ".a\"}");
    ServeFile(c.name + ".a", Archive(c.name, "MMMM", "PP", "ZZZZZZ"));
    const fs::path base = server / c.folder / c.name;
    // The three parts land as .fm8, .fp8 and .fz8, in the order m, p, z.
    EXPECT_EQ(ReadFileText(base.string() + ".fm8"), "MMMM");
    EXPECT_EQ(ReadFileText(base.string() + ".fp8"), "PP");
    EXPECT_EQ(ReadFileText(base.string() + ".fz8"), "ZZZZZZ");
    // The received archive file is removed from temp after unpacking.
    EXPECT_FALSE(fs::exists(Temp(c.name + ".a")));
    EXPECT_EQ(Events(),
              std::vector<std::string>{"{\"$c$\":\"archiveload\",\"name\":\"" + c.name + "\"}"});
    // Storing the archive clears the awaited-archive name.
    EXPECT_EQ(sync->AwaitedArchive(), "");
  }
  // The flat obj_2024.fz8 written before the loop is gone once the dated copy exists.
  EXPECT_FALSE(fs::exists(server / "obj_2024.fz8"));
}

TEST_F(FileTransferTest, ArchiveWhoseInnerNameLeavesItsFolderIsNotStored) {
  const std::string outside = "ab-arc-" + std::to_string(std::random_device{}());
  Command("{\"$c$\":\"getarchiveok\",\"filename\":\"a.arc\"}");
  // The inner name climbs two levels, which would leave the per-server folder.
  ServeFile("a.arc", Archive("../../" + outside, "M", "P", "Z"));
  EXPECT_TRUE(Events().empty());  // no archiveload for what was not stored
  EXPECT_FALSE(fs::exists(Temp("a.arc")));
  EXPECT_FALSE(fs::exists(dir.path() / (outside + ".fm8")));
  // Both the temp directory's parent and the grandparent are checked, for either level the name
  // could reach.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / (outside + ".fm8")));
}

// The folder comes from the text after the first underscore, or from the whole name if there is
// none. The first four characters make one folder and the next two a second. For a_b_202412, the
// part b_202412 gives b_20/24; x_20 has only "20", so there is a single folder.
TEST(ArchiveDatedPathTest, FolderFromThePartAfterTheFirstUnderscore) {
  EXPECT_EQ(ArchiveDatedPath("a_2024"), fs::path("2024") / "a_2024");
  EXPECT_EQ(ArchiveDatedPath("a_b_202412"), fs::path("b_20") / "24" / "a_b_202412");
  EXPECT_EQ(ArchiveDatedPath("2024"), fs::path("2024") / "2024");
  EXPECT_EQ(ArchiveDatedPath("x_20"), fs::path("20") / "x_20");
}

// Sending needs a registered, enabled link.
class FileSendTest : public test::SyncFixture {
 protected:
  void SetUp() override {
    Make(false, false);  // no queue request to hold up the window
    link->SetEnabled(true);
    Step();
    // Message number 1 carries the registration answer; later server texts use next, which starts
    // at 2.
    FromServer(MakeText(1, std::string("{\"$c$\":\"regok\",\"tid\":\"") + test::kSyncTid +
                               "\",\"version\":\"1\"}"));
    Step();
    ASSERT_TRUE(link->Registered.load());
    Events();
    // Takes whatever registration put on the wire, so tests start with nothing sent.
    Take();
  }
  struct Sent {
    std::vector<std::string> texts;     // file offers only
    std::vector<test::Decoded> chunks;  // kind 1
  };
  // Drains every datagram held by the server double. File chunks are kept, and of the texts only
  // those whose $c$ is sendfile.
  Sent Take() {
    Sent s;
    MemoryDatagram d;
    while (server->Take(d)) {
      auto dec = test::Decode(d.Data);
      if (dec.Header.Kind == kKindFile) s.chunks.push_back(dec);
      if (dec.Header.Kind == kKindText && JsonGetValue(dec.Data, "$c$") == "sendfile") {
        s.texts.push_back(dec.Data);
      }
    }
    return s;
  }
  // Acknowledges chunks until the transfer completes; returns the file as the server got it.
  std::string AckAll() {
    std::map<int32_t, std::string> got;
    // Runs at most 20 rounds and stops early once the window reports no active transfer. Each
    // round acknowledges every chunk by message and chunk number, then steps.
    for (int round = 0; round < 20 && link->Session().Window().TransferActive(); ++round) {
      for (const auto& c : Take().chunks) {
        // Keying by offset makes a resent chunk overwrite its earlier copy, and the map's order
        // rebuilds the file.
        got[c.Header.ChunkOffset] = c.Data;
        FromServer(test::MakeAck(c.Header.MessageNumber, c.Header.ChunkNumber));
      }
      Step();
    }
    std::string file;
    for (const auto& [offset, data] : got) file += data;
    return file;
  }
  int64_t next = 2;
};

TEST_F(FileSendTest, OfferRepeatsUntilAcceptedThenTheFileGoesOut) {
  // 1500 bytes need more than one chunk.
  const std::string body(1500, 'q');
  WriteFileText(dir.path() / "out" / "f.txt", body);
  ASSERT_TRUE(link->FileQueue.Push("{\"name\":\"out\\\\f.txt\",\"nameinserv\":\"srv\\\\f.txt\"}"));
  Step();
  const std::string offer = std::string("{\"$c$\":\"sendfile\",\"name\":\"out\\\\f.txt\",") +
                            "\"nameinserv\":\"srv\\\\f.txt\",\"tid\":\"" + test::kSyncTid + "\"}";
  EXPECT_EQ(Take().texts, std::vector<std::string>{offer});
  // Past kMinResendMs without acceptance, the same offer goes out again and the request stays
  // queued.
  Advance(std::chrono::milliseconds(SendWindow::kMinResendMs + 1));
  EXPECT_EQ(Take().texts, std::vector<std::string>{offer});
  EXPECT_TRUE(link->FileQueue.NotEmpty());

  // startrecivefile is the acceptance that starts the data.
  FromServer(MakeText(next++, "{\"$c$\":\"startrecivefile\"}"));
  Step();
  EXPECT_EQ(AckAll(), body);
  EXPECT_FALSE(link->FileQueue.NotEmpty());
  // The report carries the byte count that was sent.
  EXPECT_EQ(Events(), std::vector<std::string>{"{\"$c$\":\"sendfileok\",\"name\":\"out\\\\f.txt\","
                                               "\"nameinserv\":\"srv\\\\f.txt\",\"size\":1500}"});
}

// A repeated acceptance ends the send under way; the next request is offered and sent in full,
// with no report for the abandoned one.
TEST_F(FileSendTest, RepeatedAcceptanceDuringASendLeavesNoStaleSender) {
  WriteFileText(dir.path() / "a.txt", std::string(3000, 'a'));
  WriteFileText(dir.path() / "b.txt", std::string(1200, 'b'));
  Command("{\"$c$\":\"filetoserver\",\"name\":\"a.txt\",\"nameinserv\":\"a\"}");
  Take();
  FromServer(MakeText(next++, "{\"$c$\":\"startrecivefile\"}"));
  Step();
  // At least one chunk of a.txt is out before the second regok arrives mid-send.
  ASSERT_FALSE(Take().chunks.empty());  // a.txt is under way
  // A second regok during the send ends the transfer of a.txt.
  FromServer(MakeText(next++, std::string("{\"$c$\":\"regok\",\"tid\":\"") + test::kSyncTid +
                                  "\",\"version\":\"1\"}"));
  Step();
  ASSERT_TRUE(link->Registered.load());
  Events();
  Take();
  Command("{\"$c$\":\"filetoserver\",\"name\":\"b.txt\",\"nameinserv\":\"b\"}");
  EXPECT_EQ(Take().texts.size(), 1u);  // offered, not reported as sent
  EXPECT_TRUE(Events().empty());
  FromServer(MakeText(next++, "{\"$c$\":\"startrecivefile\"}"));
  Step();
  // Only b's 1200 bytes arrive; nothing of a.txt is mixed in.
  EXPECT_EQ(AckAll(), std::string(1200, 'b'));
  EXPECT_EQ(Events(), std::vector<std::string>{
                          "{\"$c$\":\"sendfileok\",\"name\":\"b.txt\",\"nameinserv\":\"b\",\"size\":1200}"});
}

TEST_F(FileSendTest, EmptyFileIsOneChunkWithoutData) {
  WriteFileText(dir.path() / "e.txt", "");
  ASSERT_TRUE(link->FileQueue.Push("{\"name\":\"e.txt\",\"nameinserv\":\"e\"}"));
  Step();
  Take();
  FromServer(MakeText(next++, "{\"$c$\":\"startrecivefile\"}"));
  Step();
  const auto sent = Take();
  ASSERT_EQ(sent.chunks.size(), 1u);
  // Even with no file bytes, the single chunk has payload length 2 and a chunk count of 1.
  EXPECT_EQ(sent.chunks[0].Header.PayloadLength, 2);
  EXPECT_EQ(sent.chunks[0].Header.ChunkCount, 1);
  // Acknowledging chunk 1 completes the send, which is reported with size 0.
  FromServer(test::MakeAck(sent.chunks[0].Header.MessageNumber, 1));
  Step();
  EXPECT_EQ(Events(),
            std::vector<std::string>{
                "{\"$c$\":\"sendfileok\",\"name\":\"e.txt\",\"nameinserv\":\"e\",\"size\":0}"});
}

TEST_F(FileSendTest, PathsOutsideTheWorkingDirectoryAreDroppedLikeMissingFiles) {
  const fs::path secret =
      dir.path().parent_path() / ("ab-secret-" + std::to_string(std::random_device{}()));
  WriteFileText(secret, "secret");
  fs::create_directories(dir.path() / "in");
  // The symlink sits inside the working directory but points outside, so it must be resolved to be
  // refused.
  fs::create_symlink(secret, dir.path() / "in" / "link.txt");
  // Four names reach the secret file: a parent path, an absolute path, a backslash climb and the
  // symlink. missing.txt is dropped without a refusal line, hence the count of 4 below.
  const std::vector<std::string> names = {
      "../" + secret.filename().string(),
      secret.string(),
      "in\\\\..\\\\..\\\\" + secret.filename().string(),
      "in/link.txt",
      "missing.txt",
  };
  for (const auto& n : names) {
    ASSERT_TRUE(link->FileQueue.Push("{\"name\":\"" + n + "\",\"nameinserv\":\"x\"}"));
  }
  Step();
  // Every request is consumed without an offer or a transfer.
  EXPECT_FALSE(link->FileQueue.NotEmpty());
  EXPECT_FALSE(link->Session().Window().TransferActive());
  const auto sent = Take();
  EXPECT_TRUE(sent.texts.empty());
  EXPECT_TRUE(sent.chunks.empty());
  int refused = 0;
  for (const auto& l : LogLines()) refused += l.rfind("file to send refused: ", 0) == 0;
  EXPECT_EQ(refused, 4);
  // The secret file lies outside the temporary directory, so the test removes it itself.
  fs::remove(secret);
}

TEST(LocalPathInsideTest, KeepsPlainRelativePathsOnly) {
  test::TempDir d;
  // Backslashes act as separators, and the result sits under the canonical form of the directory.
  EXPECT_EQ(LocalPathInside(d.path(), "a\\b.txt"), fs::weakly_canonical(d.path()) / "a" / "b.txt");
  EXPECT_EQ(LocalPathInside(d.path(), "./c.txt"), fs::weakly_canonical(d.path()) / "c.txt");
  // Empty, ".", absolute, drive-prefixed and climbing paths all yield no value.
  for (const char* bad : {"", ".", "/etc/passwd", "C:\\x", "a/../../b", "..", "x\\..\\..\\y"}) {
    EXPECT_FALSE(LocalPathInside(d.path(), bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace ab
