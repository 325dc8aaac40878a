/*
 * Builds the compact JSON texts of data synchronisation by plain string appends, members in a
 * fixed order. Notices go to the owner; getfile and sendfile requests go to the server. Some names
 * pass through JsonEscape before being appended.
 */
#include "link/sync_texts.h"

#include "link/safe_names.h"
#include "util/json.h"

namespace ab {

namespace {
// The server's folder of this client: client9\<tid>\<file>, backslashes escaped.
std::string ServerPath(std::string_view filename, std::string_view tid) {
  // The four backslashes in source are two characters, one escaped backslash in JSON. With tid "7"
  // and file "t.dat", the text holds client9\\7\\t.dat, which decodes to client9\7\t.dat.
  std::string s = "client9\\\\";
  s.append(tid).append("\\\\").append(filename);
  return s;
}
}  // namespace

std::string BuildTableLoadNotice(std::string_view table, int32_t size, int32_t count) {
  std::string s = "{\"$c$\":\"tableload\",\"name\":\"";
  // "size" is written as a quoted string, while "count" is written as a bare number.
  s.append(table).append("\",\"size\":\"").append(std::to_string(size));
  s.append("\",\"count\":").append(std::to_string(count)).append("}");
  return s;
}

std::string BuildGetFileOkNotice(std::string_view name) {
  return "{\"$c$\":\"getfileok\",\"name\":\"" + JsonEscape(name) + "\"}";
}

std::string BuildSendFileOkNotice(std::string_view name, std::string_view name_in_server,
                                  int64_t size) {
  return "{\"$c$\":\"sendfileok\",\"name\":\"" + JsonEscape(name) + "\",\"nameinserv\":\"" +
         JsonEscape(name_in_server) + "\",\"size\":" + std::to_string(size) + "}";
}

std::string BuildArchiveLoadNotice(std::string_view archive) {
  // Escaped: the name comes from a file and must not break the notice.
  return "{\"$c$\":\"archiveload\",\"name\":\"" + JsonEscape(archive) + "\"}";
}

std::string BuildArchiveGetFile(std::string_view filename) {
  std::string s = "{\"$c$\":\"getfile\",\"nameinserv\":\"" + JsonEscape(filename);
  // "nameinserv" keeps the full escaped name, while "name" gets only FileNamePart of it.
  s.append("\",\"name\":\"").append(FileNamePart(filename)).append("\",\"delete\":1}");
  return s;
}

std::string BuildHistoryGetFile(std::string_view filename, std::string_view tid) {
  std::string s = "{\"$c$\":\"getfile\",\"nameinserv\":\"";
  s.append(filename).append("\",\"tid\":\"").append(tid).append("\"}");
  return s;
}

std::string BuildTableGetFile(std::string_view filename, std::string_view tid,
                              std::string* without_delete) {
  std::string s = "{\"$c$\":\"getfile\",\"nameinserv\":\"" + ServerPath(filename, tid);
  s.append("\",\"name\":\"").append(filename).append("\"");
  // The copy is closed before the "delete" member is added, so it differs from the returned text
  // only by that member.
  if (without_delete != nullptr) *without_delete = s + "}";
  s.append(",\"delete\":1}");
  return s;
}

std::string BuildMessagesGetFile(std::string_view filename, std::string_view tid) {
  std::string s = "{\"$c$\":\"getfile\",\"nameinserv\":\"" + ServerPath(filename, tid);
  // Unlike the table request, this request also carries a "tid" member alongside the server path.
  s.append("\",\"tid\":\"").append(tid).append("\",\"name\":\"").append(filename);
  s.append("\",\"delete\":1}");
  return s;
}

std::string BuildFileOffer(std::string_view name, std::string_view name_in_server,
                           std::string_view tid) {
  std::string s = "{\"$c$\":\"sendfile\",\"name\":\"" + JsonEscape(name) + "\",\"nameinserv\":\"" +
                  JsonEscape(name_in_server) + "\",\"tid\":\"";
  s.append(tid).append("\"}");
  return s;
}

}  // namespace ab
