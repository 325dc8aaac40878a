/*
 * Serves one map picture by record number. The id is read after a 14-character path prefix, and at
 * most kMaxPictureWaiters callers may wait behind the one holding picture_lock_. The file name is
 * looked up in the pictures table under the context lock. The link is then asked for the file, and
 * the picture is read back from the temp folder once it arrives. The waiting_ count is kept under
 * queue_mutex_, which is never held while blocking on picture_lock_.
 */
#include "web/picture_resource.h"

#include <fstream>
#include <iterator>

#include "web/object_columns.h"
#include "web/request_text.h"

namespace ab {
namespace {

HttpAnswer Word(const char* word) {
  HttpAnswer a;
  a.Body = word;
  return a;
}

}  // namespace

std::string GetFileCommand(std::string_view name) {
  std::string c = "{\"$c$\":\"getfile\",\"nameinserv\":\"maps\\\\";
  c += name;
  c += "\",\"name\":\"";
  c += name;
  c += "\"}";
  return c;
}

int32_t PictureResource::Waiting() {
  std::lock_guard queue(queue_mutex_);
  return waiting_;
}

HttpAnswer PictureResource::Get(WebContext& ctx, LinkSignal& signal, std::string_view path) {
  // A path of 14 characters or fewer, or a non-numeric id, gives 0, which is answered
  // "FileNotFound".
  int32_t id = path.size() > 14 ? ParseInt32Or0(path.substr(14)) : 0;
  if (id == 0) return Word("FileNotFound");

  {
    std::lock_guard queue(queue_mutex_);
    if (waiting_ >= kMaxPictureWaiters) return Word("Error");
    // The count rises before blocking on picture_lock_ and falls as soon as it is held, so Waiting
    // counts only callers queued behind the one being served.
    ++waiting_;
  }
  std::lock_guard picture(picture_lock_);
  {
    std::lock_guard queue(queue_mutex_);
    --waiting_;
  }
  std::string name;
  bool found = false;
  {
    ContextLock hold(ctx);
    WebTable* maps = ctx.Tables().Pictures;
    int32_t count = maps ? maps->Count() : 0;
    // The scan moves the table's cursor row and stops at the first row whose record number
    // matches.
    for (int32_t v = 1; v <= count && !found; ++v) {
      maps->SelectViewRow(v);
      if (maps->AsInteger(kRecordNumber) == id) {
        name = maps->AsString(picture_column::kFileName);
        found = true;
      }
    }
  }
  if (!found) return Word("FileNotFound");
  // The link refuses to write such a name, and temp/ + name must not reach outside temp/.
  if (!IsPlainFileName(name) || signal.Cancelled()) return Word("Error");

  ctx.SetAwaitedFile(name);
  auto deadline = ctx.GetClock().Now() + kPictureWait;
  ctx.PushOutQueue(GetFileCommand(name));
  // A timeout against the context clock, or a cancelled signal, ends in "Error".
  if (!signal.WaitUntil(deadline, [&] { return ctx.FileArrived(); })) return Word("Error");

  std::ifstream in(TempDir(ctx.Settings().WorkDir) / name, std::ios::binary);
  if (!in) return Word("Error");
  HttpAnswer a;
  a.Body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // bad() tells a failed read apart from the normal end of file.
  if (in.bad()) return Word("Error");
  return a;
}

}  // namespace ab
