#pragma once
// Reception of one file at a time from the server into <base>/temp: the "sendfile"
// announcement, the chunks written at their offsets, the completion map, and the hand-over of
// the finished file. Runs on the protocol thread only.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "link/completion_map.h"
#include "link/datagram.h"

namespace ab {

class SessionPort;

class FileReceiver {
 public:
  static constexpr int32_t kMaxAnnouncements = 10;
  // Called with the announced name and the message's TotalSize once every chunk is written.
  using Deliver = std::function<void(const std::string& name, int32_t total_size)>;

  // Called with a name that may not be written under temp/; its data is dropped.
  using Refused = std::function<void(const std::string& name)>;

  FileReceiver(SessionPort& link, Deliver deliver, Refused refused = {});
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // "sendfile" from the server.
  void Announce(const std::string& text);
  // A chunk of kind 1; data is the payload after its key bytes.
  void Chunk(const DatagramHeader& h, std::span<const uint8_t> data, uint64_t now);
  // Link reset: the file is closed (a partial file stays on disk) and the count restarts.
  void OnReset();

  bool Receiving() const { return fd_ >= 0; }
  // Message number of the file being received, 0 for none.
  int64_t Number() const { return Receiving() ? number_ : 0; }
  int32_t Announcements() const { return announcements_; }
  const std::string& AnnouncedName() const { return announced_; }
  std::filesystem::path TempPath(const std::string& name) const;
  // Attempts at opening an existing file held by another process, 1 ms apart.
  int OpenAttempts = 401;
  // The file's blocks are reserved at open time so that a full disk fails the open rather than
  // a chunk half-way; tests replace these to inject the failures. Both return 0 or an errno
  // (WriteAt writes all bytes or fails).
  std::function<int(int fd, off_t size)> Reserve;
  std::function<int(int fd, const uint8_t* data, size_t n, off_t offset)> WriteAt;
  // Files that failed because the disk was full (each deleted, the link reset with code 3).
  int64_t DiskFullFailures() const { return disk_full_failures_; }

 private:
  bool Open(const DatagramHeader& h);
  // A write, size or close that failed: the partial file is deleted (nothing incomplete is
  // handed on), a full disk is reported once until a file gets through again, and the link
  // takes the failed-open path.
  void Fail(const std::string& what, int error);
  void CloseFile();
  void Log(std::string line);

  SessionPort& link_;
  Deliver deliver_;
  Refused refused_;
  std::string announced_;
  int fd_ = -1;
  std::filesystem::path path_;
  bool disk_full_reported_ = false;
  bool failed_ = false;  // the last file failed; chunks wait for the next announcement
  int64_t disk_full_failures_ = 0;
  int64_t file_size_ = 0;
  int64_t number_ = 0;
  CompletionMap map_;
  int32_t announcements_ = 0;
};

}  // namespace ab
