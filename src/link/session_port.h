#pragma once
// What the table and file cycle may ask of the link session: no more than this, so the session's
// state stays its own and the cycle can be driven by a fake in tests. Every call comes on the
// protocol thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "link/datagram.h"
#include "util/fifo.h"
#include "util/queue.h"

namespace ab {

class SendWindow;
class ServerChannel;

class SessionPort {
 public:
  virtual ~SessionPort() = default;

  // One unacknowledged datagram of kind 0.
  virtual void SendCommand(std::string_view text) = 0;
  // Resets the link; a code above 0 is reported to the owner as a disconnection.
  virtual void Reset(int code) = 0;
  // A file chunk arrived (keeps the loading deadline alive).
  virtual void NoteFileData(uint64_t now) = 0;
  // A data message already taken (its repeats are dropped), and the taking of one.
  virtual bool AlreadyDone(int64_t number) const = 0;
  virtual void Completed(int64_t number) = 0;
  // Numbers the next outgoing message.
  virtual int64_t NextMessageNumber() = 0;
  virtual int64_t MessageCounter() const = 0;
  virtual const std::string& Tid() const = 0;
  virtual const ConnectionIdBytes& ConnectionId() const = 0;
  virtual SendWindow& Window() = 0;
  virtual const ServerChannel& Channel() const = 0;
  virtual const std::filesystem::path& BaseDir() const = 0;

  virtual bool Registered() const = 0;
  virtual bool TablesReady() const = 0;
  virtual void SetTablesReady() = 0;
  virtual void SetLoadPercent(int32_t percent) = 0;
  virtual void CountDuplicateChunk() = 0;
  // Seconds of the wall clock, for the table load time figure.
  virtual int64_t WallSeconds() const = 0;

  virtual void LogLine(std::string line) = 0;
  // A notice the link itself built, for the owner.
  virtual void Notify(std::string_view notice) = 0;
  // A server message for the owner; one the owner's queue refuses is not lost silently: the
  // link resets so that the server sends it again.
  virtual void PassOn(std::string_view message) = 0;
  virtual OchFIFOJSON& OutQueue() = 0;
  virtual OchFIFOJSON& FileQueue() = 0;
  // The owner's queue cursors (may be null); read and updated under the owner's lock.
  virtual TAQueue* Queues() const = 0;
};

}  // namespace ab
