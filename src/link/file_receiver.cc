/*
 * Receives one announced file at a time into the temp directory. Announce records the name and
 * asks the server to start. The first chunk of the transfer opens, sizes and reserves the file;
 * each chunk is then written at its offset and marked in a completion map. A complete map closes
 * the file, marks the message done on the link and passes name and size to the deliver callback.
 * Failures set failed_ so stray chunks are dropped until the next announcement, and reset the
 * link; size, reserve, write and close failures also delete the file, and a full disk is reported
 * once until a file completes.
 */
#include "link/file_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "link/safe_names.h"
#include "link/server_channel.h"
#include "link/session_port.h"
#include "link/sync_texts.h"
#include "util/file_names.h"
#include "util/json.h"

namespace ab {
namespace {

// posix_fallocate returns the error rather than setting errno, so the result is passed on as is;
// an empty file needs no reservation.
int ReserveBlocks(int fd, off_t size) {
  if (size <= 0) return 0;
  const int r = ::posix_fallocate(fd, 0, size);
  // A file system that cannot reserve leaves it to the checked writes.
  return r == EOPNOTSUPP || r == EINVAL ? 0 : r;
}

// pwrite may write fewer bytes than asked, so the loop resumes where it stopped. EINTR retries the
// same write, and a write of 0 bytes becomes EIO so the loop cannot spin.
int WriteAllAt(int fd, const uint8_t* data, size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return 0;
}

// Both ENOSPC and EDQUOT count as a full disk.
bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

FileReceiver::FileReceiver(SessionPort& link, Deliver deliver, Refused refused)
    : Reserve(ReserveBlocks),
      WriteAt(WriteAllAt),
      link_(link),
      deliver_(std::move(deliver)),
      refused_(std::move(refused)) {}

FileReceiver::~FileReceiver() { CloseFile(); }

void FileReceiver::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FileReceiver::Fail(const std::string& what, int error) {
  CloseFile();
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  Log(what + " " + path_.string() + ": " + std::strerror(error));
  // Other errors are only logged; only full-disk errors are counted and sent to the owner.
  if (!DiskFull(error)) return;
  ++disk_full_failures_;
  if (disk_full_reported_) return;
  disk_full_reported_ = true;
  // The notice carries the announced name, not the temp path.
  link_.Notify("{\"$c$\":\"diskfull\",\"name\":\"" + JsonEscape(announced_) + "\"}");
}

std::filesystem::path FileReceiver::TempPath(const std::string& name) const {
  return TempDir(link_.BaseDir()) / name;
}

void FileReceiver::Log(std::string line) { link_.LogLine(std::move(line)); }

void FileReceiver::Announce(const std::string& text) {
  // An announcement while a file is still open is not taken; the link is reset instead.
  if (Receiving()) {
    link_.Reset(0);
    return;
  }
  ++announcements_;
  failed_ = false;
  announced_ = JsonGetValue(text, "name");
  link_.SendCommand(kStartReceiveFile);
  const ServerChannel& ch = link_.Channel();
  // The log line adds the current server address and port, the message counter and both connection
  // id parts written back to back.
  std::string line = "sendfile " + text + " ";
  if (ch.AddressCount() > 0) line += ch.AddressText(ch.AddressIndex());
  line += ":" + std::to_string(ch.Port()) + " " + std::to_string(link_.MessageCounter()) + " " +
          std::to_string(link_.ConnectionId()[0]) + std::to_string(link_.ConnectionId()[1]);
  Log(std::move(line));
  // The count goes back to 0 when a file's first chunk arrives or on reset; more than
  // kMaxAnnouncements without one resets the link with code 12.
  if (announcements_ > kMaxAnnouncements) {
    link_.Reset(12);
    announcements_ = 0;
  }
}

bool FileReceiver::Open(const DatagramHeader& h) {
  // Only a negative size is refused; zero is allowed and makes an empty file.
  if (h.TotalSize < 0) {
    Log("file size refused: " + std::to_string(h.TotalSize));
    return false;
  }
  path_ = TempPath(announced_);
  std::error_code ec;
  // No symbolic link is followed out of temp/.
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  int fd = -1;
  // An existing file is reopened without O_CREAT and retried up to OpenAttempts times, 1 ms apart;
  // a new file is created empty.
  if (std::filesystem::exists(path_, ec)) {
    for (int i = 0; i < OpenAttempts && fd < 0; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      fd = ::open(path_.c_str(), kFlags);
    }
  } else {
    fd = ::open(path_.c_str(), kFlags | O_CREAT | O_TRUNC, 0644);
  }
  if (fd < 0) {
    // errno is saved before logging, which could change it.
    const int error = errno;
    Log("cannot open " + path_.string());
    if (DiskFull(error)) Fail("cannot create", error);
    return false;
  }
  fd_ = fd;
  // Setting the length up front lets chunks land at any offset in any order, and it also cuts a
  // longer existing file down.
  if (::ftruncate(fd_, static_cast<off_t>(h.TotalSize)) != 0) {
    Fail("cannot size", errno);
    return false;
  }
  if (const int error = Reserve(fd_, static_cast<off_t>(h.TotalSize))) {
    Fail("cannot reserve", error);
    return false;
  }
  file_size_ = h.TotalSize;
  return true;
}

void FileReceiver::Chunk(const DatagramHeader& h, std::span<const uint8_t> data, uint64_t now) {
  if (link_.AlreadyDone(h.MessageNumber)) return;
  link_.NoteFileData(now);
  // Late chunks of a transfer that failed must not make its file again; the server's next
  // announcement starts afresh.
  if (fd_ < 0 && failed_) return;
  if (fd_ < 0) {
    // A chunk with no announced name before it resets the link with code 4.
    if (announced_.empty()) {
      link_.Reset(4);
      return;
    }
    announcements_ = 0;
    if (!IsPlainFileName(announced_)) {
      // Only this file is refused: its message counts as taken, so its other chunks and
      // repeats are dropped, and the link goes on.
      Log("file name refused: " + announced_);
      link_.Completed(h.MessageNumber);
      if (refused_) refused_(announced_);
      return;
    }
    if (!Open(h)) {
      failed_ = true;
      link_.Reset(3);
      return;
    }
    number_ = h.MessageNumber;
    if (link_.Registered()) {
      // A count the size cannot hold would make a map that never completes.
      const int32_t most = static_cast<int32_t>(std::max<int64_t>(file_size_ - 1, 0) / 960 + 1);
      map_ = CompletionMap(std::clamp(h.ChunkCount, 1, most));
    }
  }
  // Without registration no chunk is written; a file opened above stays open.
  if (!link_.Registered()) return;
  const size_t n = data.size();
  // Offset plus length is checked in 64 bits so a large offset cannot wrap past the size.
  if (h.ChunkOffset < 0 ||
      static_cast<int64_t>(h.ChunkOffset) + static_cast<int64_t>(n) > file_size_) {
    Log("file chunk refused: offset " + std::to_string(h.ChunkOffset) + " size " +
        std::to_string(n) + " of " + std::to_string(file_size_));
    return;
  }
  // ChunkNumber counts from 1 up to the map's clamped count.
  if (h.ChunkNumber < 1 || h.ChunkNumber > map_.ChunkCount()) {
    Log("file chunk refused: number " + std::to_string(h.ChunkNumber));
    return;
  }
  if (n > 0) {
    if (const int error = WriteAt(fd_, data.data(), n, h.ChunkOffset)) {
      failed_ = true;
      Fail("cannot write", error);
      link_.Reset(3);
      return;
    }
  }
  // A repeat is counted but still written and set, which leaves the map as it was.
  if (map_.Has(h.ChunkNumber)) link_.CountDuplicateChunk();
  map_.Set(h.ChunkNumber);
  const Bytes& m = map_.Map();
  // Only fully set map bytes count: a 3-byte map with one byte at 0xFF gives 1 * 100 / 3 = 33
  // percent.
  const auto full = std::count(m.begin(), m.end(), uint8_t{0xFF});
  link_.SetLoadPercent(
      m.empty() ? 100 : static_cast<int32_t>(full * 100 / static_cast<int64_t>(m.size())));
  if (!map_.Complete()) return;
  // fd_ is cleared before close, so a failed close is not closed again by Fail or the destructor.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    failed_ = true;
    Fail("cannot close", errno);
    link_.Reset(3);
    return;
  }
  // A completed file re-arms the full-disk notice.
  disk_full_reported_ = false;
  Log("fileok " + announced_);
  number_ = 0;
  link_.Completed(h.MessageNumber);
  // deliver_ gets this chunk's TotalSize rather than file_size_, which came from the first chunk.
  if (deliver_) deliver_(announced_, h.TotalSize);
}

void FileReceiver::OnReset() {
  CloseFile();
  number_ = 0;
  announcements_ = 0;
}

}  // namespace ab
