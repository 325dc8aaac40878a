#pragma once
// Persistent outbox of messages for the message server, written by other programs under
// <base>/dd8 (index file backsoob.dat, data files bs<N>.dat) and drained by the link one
// message at a time: read, deliver, and only then remove.
//
// Durability: a removal first replaces the data file (remainder written to a temporary file,
// flushed, renamed over it, folder flushed; or the emptied file truncated or deleted) and only
// then the index, the same way. A kill or power cut after any step therefore leaves the index
// counting at least the records on disk, never fewer: a message may be sent once more per
// crash, but none is skipped or reordered. A removal that cannot be stored (full disk) is kept
// in memory only, so the message is not sent again while the process runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "util/file_access.h"
#include "util/thread_annotations.h"

namespace ab {

class OutboxStore {
 public:
  static constexpr int32_t kSignature = 0x0FEEFFFF;

  // files must outlive the store.
  explicit OutboxStore(std::filesystem::path base_dir, FileAccess& files = FileAccess::Posix());

  std::string SubDir;  // "dd8"; set before Load

  // How often and how long an open of an existing file is retried while another process holds
  // it (5000 times 1 ms by default). A file that does not exist is not waited for.
  void SetOpenRetries(int32_t retries, std::chrono::milliseconds pause);

  // Reads or creates the index file and clears what an interrupted removal left behind
  // (temporary files, spent data files below ReadIndex). Called once, before the link thread
  // starts. A folder or index file that cannot be created throws
  // std::filesystem::filesystem_error.
  void Load();
  // Copies the oldest message without removing it; false and an empty text when there is none
  // or its record is damaged. A record of length 0 gives true and an empty text.
  bool ReadCurrent(std::string& out);
  // Removes the oldest message from the store: the record ReadCurrent last saw in the same
  // files, together with any damaged bytes before the next sound record. When the files
  // cannot be changed the removal is counted in memory only (see StoreFailures).
  void RemoveCurrent();
  // Deletes every data file and zeroes the counters (or, when a file cannot be deleted, moves
  // them just past it). Throws std::filesystem::filesystem_error when the index file cannot be
  // written.
  void Reset();

  int32_t Pending() const;
  int32_t ReadIndex() const;
  int32_t WriteIndex() const;
  // Removals that could not be stored; the messages concerned are sent again after a restart.
  int64_t StoreFailures() const;
  // The error of the last failed removal (empty after a stored one).
  std::error_code LastError() const;

 private:
  std::filesystem::path DataPath(int32_t n) const AB_REQUIRES(mutex_);
  void SkipSpentFiles() AB_REQUIRES(mutex_);
  void ResetLocked() AB_REQUIRES(mutex_);
  std::error_code ReadShared(const std::filesystem::path& path, Bytes& out) AB_REQUIRES(mutex_);
  std::error_code StoreIndex() AB_REQUIRES(mutex_);
  void SweepLeftovers() AB_REQUIRES(mutex_);
  void CountInMemory(std::error_code ec) AB_REQUIRES(mutex_);
  bool Holds(const std::filesystem::path& path, std::span<const uint8_t> bytes) AB_REQUIRES(mutex_);
  std::error_code FlushFolder() AB_REQUIRES(mutex_);

  std::filesystem::path base_dir_;
  FileAccess& files_;
  mutable Mutex mutex_;
  std::filesystem::path dir_ AB_GUARDED_BY(mutex_);  // empty until Load
  std::filesystem::path index_path_ AB_GUARDED_BY(mutex_);
  int32_t pending_ AB_GUARDED_BY(mutex_) = 0;
  int32_t read_index_ AB_GUARDED_BY(mutex_) = 0;
  int32_t write_index_ AB_GUARDED_BY(mutex_) = 0;
  // Records at the head of the current file already delivered whose removal could not be
  // stored; reading passes over them.
  int32_t spent_ AB_GUARDED_BY(mutex_) = 0;
  int64_t store_failures_ AB_GUARDED_BY(mutex_) = 0;
  // A removal is in the folder but its flush failed: a power cut could still undo it, so the
  // next removal waits until a flush succeeds (one undone removal per crash at most).
  bool folder_unflushed_ AB_GUARDED_BY(mutex_) = false;
  std::error_code last_error_ AB_GUARDED_BY(mutex_);
  int32_t open_retries_ AB_GUARDED_BY(mutex_) = 5000;
  std::chrono::milliseconds open_pause_ AB_GUARDED_BY(mutex_){1};
};

}  // namespace ab
