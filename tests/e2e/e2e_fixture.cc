/*
 * Test fixture for end-to-end runs of the bridge binary, which is started as a child process
 * against a fake message server. Bridge builds four tables from a DataSet, serves them from a
 * MsgServer on a loopback UDP port, writes setup.ini into its directory and launches the binary
 * there; Process collects the child's output through a pipe and reaps it. Tests then call the HTTP
 * helpers and compare the replies with strings that the Expected* functions build from the same
 * DataSet. Table text is held in the single-byte code page that Utf8ToCp1251 and Cp1251ToUtf8
 * convert, so expected answers are converted to UTF-8 before comparison.
 */
#include "e2e_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "link/udp_socket.h"
#include "util/json.h"

namespace ab::e2e {

double SecondsSince(Clock::time_point t) {
  // Returns fractional seconds, so 1500 ms since t gives 1.5.
  return std::chrono::duration<double>(Clock::now() - t).count();
}

uint16_t FreeTcpPort() {
  // Binds port 0 so the kernel picks an unused port, reads it back with getsockname, then closes
  // the socket, so the caller must bind that port again itself.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind");
  }
  close(fd);
  return ntohs(a.sin_port);
}

// ---- texts ----------------------------------------------------------------------------------

std::string Utf8ToCp1251(std::string_view s) {
  // Decodes one UTF-8 sequence per pass, taking its length from the lead byte. Only ASCII,
  // U+0410..U+044F (mapped in a run starting at 0xC0, so U+0416 becomes 0xC6), U+0401, U+0451 and
  // U+2116 have a byte here. A four-byte lead keeps cp as the lead byte itself, so it reaches the
  // throw, as does any other code point.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      n = 4;
    } else if (c >= 0xE0) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      n = 2;
    }
    i += n;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x410 && cp <= 0x44F) {
      out += static_cast<char>(0xC0 + (cp - 0x410));
    } else if (cp == 0x401) {
      out += '\xA8';
    } else if (cp == 0x451) {
      out += '\xB8';
    } else if (cp == 0x2116) {
      out += '\xB9';
    } else {
      throw std::runtime_error("letter outside the test code page");
    }
  }
  return out;
}

// Inverse of Utf8ToCp1251 over the same letter set. put writes at most three UTF-8 bytes, which
// covers every code point produced here, U+2116 being the largest.
std::string Cp1251ToUtf8(std::string_view s) {
  std::string out;
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      put(c);
    } else if (c >= 0xC0) {
      put(0x410 + (c - 0xC0));
    } else if (c == 0xA8) {
      put(0x401);
    } else if (c == 0xB8) {
      put(0x451);
    } else if (c == 0xB9) {
      put(0x2116);
    } else {
      // Bytes 0x80..0xBF other than 0xA8, 0xB8 and 0xB9 have no mapping here.
      throw std::runtime_error("byte outside the test code page");
    }
  }
  return out;
}

std::string Base64(std::string_view in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Encodes full three-byte groups as four characters, then pads the one or two bytes left over.
  // Example: "Ma" skips the loop and takes the two-byte branch, giving "TWE=". Empty input gives
  // an empty string.
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                       static_cast<uint8_t>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string JsonEsc(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Only the quote, the backslash and the slash get a preceding backslash, so "a/b" becomes
    // "a\/b". All other bytes are copied unchanged.
    if (c == '"' || c == '\\' || c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string XmlEsc(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search restarts one past the last hit, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---- the process ----------------------------------------------------------------------------

Process::Process(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, bool merge_stderr) {
  // Everything the child needs is prepared before the fork: between fork and exec only
  // async-signal-safe calls, since the test's other threads may hold the allocator's locks.
  std::vector<char*> argv;
  // execve does no PATH lookup, so args[0] must be a path to the binary, taken relative to the
  // parent's working directory.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // The given entries are appended after the inherited environment rather than replacing it.
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string where = dir.string();
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The child's stdout, and its stderr when merge_stderr is set, go into the pipe's write end.
    // Status 127 tells the parent that chdir or exec failed.
    dup2(fds[1], 1);
    if (merge_stderr) dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (chdir(where.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must close its copy of the write end, or read would never see end of file after the
  // child exits.
  close(fds[1]);
  out_ = fds[0];
}

Process::~Process() {
  // Kills and reaps a child that was never reaped, so no zombie outlives the object.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool Process::ReadSome(std::chrono::milliseconds limit) {
  // After end of file there is nothing left to read. The short sleep keeps callers that loop on
  // this method from spinning.
  if (eof_) {
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(20)));
    return false;
  }
  pollfd p{out_, POLLIN, 0};
  // A timeout or poll error returns true, meaning more output may still come.
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(out_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    eof_ = true;
    // Say in the text how it ended, for the failure messages that print it.
    for (int i = 0; i < 200 && !reaped_; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        term_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        text_ += "\n[process ended with status " + std::to_string(exit_status_) + "]\n";
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return false;
  }
  text_.append(buf, static_cast<size_t>(n));
  return true;
}

void Process::Drain() {
  // Takes only output that is already buffered. The zero poll timeout means it never waits for the
  // child to write more.
  while (!eof_) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    ReadSome(0ms);
  }
}

int Process::Stop(int sig, std::chrono::seconds limit) {
  // A second call returns the cached status without sending another signal.
  if (reaped_) return exit_status_;
  kill(pid_, sig);
  const auto end = Clock::now() + limit;
  // Polls every 10 ms until limit, returning -1 if the child is still running. Once reaped, the
  // output left in the pipe is drained.
  while (Clock::now() < end) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      term_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      Drain();
      return exit_status_;
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// ---- HTTP -----------------------------------------------------------------------------------

std::string HttpReply::Header(const std::string& name) const {
  // Header names are compared case-insensitively. An absent header and an empty one both yield "".
  for (const auto& [k, v] : Headers)
    if (boost::beast::iequals(k, name)) return v;
  return "";
}

HttpReply Http(uint16_t port, const std::string& method, const std::string& target,
               const std::string& body, const std::map<std::string, std::string>& headers,
               std::chrono::milliseconds limit) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  HttpReply reply;
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  // Connected is set only after the TCP connect succeeds and Answered only after a full response
  // is parsed, so callers can tell a refused port from a silent or failed server.
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return reply;
  reply.Connected = true;
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  // Sets the Host header to "bridge:" plus the port.
  req.set(http::field::host, "bridge:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // A POST always gets a Content-Length, even with an empty body, while a GET without a body gets
  // none.
  if (!body.empty() || method == "POST") req.prepare_payload();
  http::write(socket, req, ec);
  if (ec) return reply;

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD response carries no body, so the parser must not wait for one.
  if (method == "HEAD") parser.skip(true);
  bool done = false;
  http::async_read(socket, buffer, parser, [&](boost::system::error_code e, size_t) {
    done = true;
    ec = e;
  });
  // Only the read is bounded by limit. The connect and the write are blocking calls.
  ioc.run_for(limit);
  if (!done) {
    // On timeout the socket is closed and the context run again, so the aborted handler completes
    // here. Otherwise it could run later and write to done and ec after they are gone.
    socket.close(ec);
    ioc.run();
    return reply;
  }
  if (ec) return reply;
  reply.Answered = true;
  auto& res = parser.get();
  reply.Status = static_cast<int>(res.result_int());
  // Header fields with the same name overwrite one another, so only the last one is kept.
  for (const auto& f : res) reply.Headers[std::string(f.name_string())] = std::string(f.value());
  reply.Body = res.body();
  return reply;
}

// ---- the data set ---------------------------------------------------------------------------

DataSet SampleData() {
  // Rows are chosen to reach edge cases: picture 402 has an empty caption and 404 points at object
  // 999, which is absent. Person 202 has no name and 203 has quotes in his name. Links 303 and 304
  // repeat one pair, 305 names a missing object and 306 a missing person. Object c is unselected,
  // b is inactive with State -1, and e has values above 2^31 and a tiny latitude. Names hold '/',
  // '"', '&' and '<' to exercise both escapers.
  auto cp = Utf8ToCp1251;
  DataSet d;
  d.Pictures = {{401, 101, "plan1.bmp", cp("Этаж 1")},
                {402, 101, "plan2.bmp", ""},
                {403, 104, "p3.bmp", "yard"},
                {404, 999, "far.bmp", "no such object"}};
  d.Persons = {{201, cp("Иванов Иван"), cp("директор"), "111-11-11", "", "+79001112233"},
               {202, "", "", "", "222-22-22", ""},
               {203, cp("Пётр \"Охрана\""), "", "", "", "+79004445566"}};
  d.Links = {{301, 101, 201}, {302, 101, 203}, {303, 104, 202},
             {304, 104, 202}, {305, 999, 201}, {306, 101, 250}};
  ObjectRow a;
  a.Number = 101;
  a.Changed = 789012345;
  a.Name = cp("Школа №5 \"Север\"/A");
  a.Street = cp("ул. Ленина");
  a.Building = cp("корп. 2");
  a.House = cp("д. 7");
  a.Phone = "+7 495 000-11-22";
  a.Type = cp("школа");
  a.Lon = 37.617298f;
  a.Lat = 55.755825f;
  a.State = 3;
  a.StateTime = 86400;
  a.Updated = 123456;
  a.SensorId = "S-1";
  a.SensorPlace = cp("вход <главный>");
  a.NumberText = "0101";
  a.TypeO = "12";
  ObjectRow b;
  b.Number = 102;
  b.Inactive = true;
  b.Changed = 100;
  b.Name = "Store & Co";
  b.Lat = 48.5f;
  b.State = -1;
  b.NumberText = "0102";
  b.TypeO = "3";
  ObjectRow c;
  c.Number = 103;
  c.Selected = false;
  c.Name = "hidden";
  c.NumberText = "0103";
  ObjectRow e;
  e.Number = 104;
  e.Changed = 4000000000u;
  e.Name = cp("Ёлка");
  e.Street = "Park";
  e.Lon = -0.5f;
  e.Lat = 1e-7f;
  e.State = 0;
  e.StateTime = 4000000000u;
  e.Updated = 7;
  e.NumberText = "0104";
  e.TypeO = "7";
  d.Objects = {a, b, c, e};
  return d;
}

namespace {

FieldData Field(const std::string& name, uint8_t type, int32_t width = 0) {
  FieldData f;
  f.Name = name;
  f.Type = type;
  f.Width = width;
  return f;
}

FieldData Filler(int k) {
  // Filler columns have type 3 and Block cleared, and are named f plus their number.
  FieldData f = Field("f" + std::to_string(k), 3);
  f.Block = false;
  return f;
}

// Text columns have type 2 and width kTextSlot.
FieldData TextField(const std::string& name) { return Field(name, 2, kTextSlot); }

// n_abs and p_d, then fillers up to field 6.
std::vector<FieldData> Head(const std::vector<int64_t>& numbers) {
  // Every table starts with these six columns, so n_abs holds the row numbers and p_d one zero per
  // row.
  FieldData n = Field("n_abs", 1);
  n.Numbers = numbers;
  FieldData pd = Field("p_d", 3);
  pd.Numbers.assign(numbers.size(), 0);
  std::vector<FieldData> out = {n, pd};
  for (int k = 3; k <= 6; ++k) out.push_back(Filler(k));
  return out;
}

template <typename Row>
std::vector<int64_t> Numbers(const std::vector<Row>& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.Number);
  return out;
}

}  // namespace

std::vector<TableData> BuildTables(const DataSet& d) {
  std::vector<TableData> out;
  {
    // Each block fills its columns in one pass over the rows, giving every column exactly one
    // entry per row, in row order.
    TableData t{"mesmaps", static_cast<int32_t>(d.Pictures.size()), Head(Numbers(d.Pictures))};
    FieldData obj = Field("obj", 1), file = TextField("file"), text = TextField("text");
    for (const auto& p : d.Pictures) {
      obj.Numbers.push_back(p.Object);
      file.Texts.emplace_back(p.File);
      text.Texts.emplace_back(p.Caption);
    }
    t.Fields.insert(t.Fields.end(), {obj, file, text});
    out.push_back(std::move(t));
  }
  {
    TableData t{"otvl", static_cast<int32_t>(d.Persons.size()), Head(Numbers(d.Persons))};
    FieldData fio = TextField("fio"), pos = TextField("pos"), home = TextField("home"),
              work = TextField("work"), mob = TextField("mob");
    for (const auto& p : d.Persons) {
      fio.Texts.emplace_back(p.FullName);
      pos.Texts.emplace_back(p.Position);
      home.Texts.emplace_back(p.Home);
      work.Texts.emplace_back(p.Work);
      mob.Texts.emplace_back(p.Mobile);
    }
    t.Fields.insert(t.Fields.end(), {fio, pos, home, work, mob});
    out.push_back(std::move(t));
  }
  {
    TableData t{"otvls", static_cast<int32_t>(d.Links.size()), Head(Numbers(d.Links))};
    FieldData obj = Field("obj", 1), pers = Field("pers", 1);
    for (const auto& l : d.Links) {
      obj.Numbers.push_back(l.Object);
      pers.Numbers.push_back(l.Person);
    }
    t.Fields.insert(t.Fields.end(), {obj, pers});
    out.push_back(std::move(t));
  }
  {
    TableData t{"object", static_cast<int32_t>(d.Objects.size()), Head(Numbers(d.Objects))};
    // Indexes 4 and 5 are fields 5 and 6, which replace fillers f5 and f6 inside the shared head.
    t.Fields[4] = TextField("number");
    t.Fields[5] = TextField("typeo");
    // Extends the object table to 210 columns. at() takes a 1-based field number, so at(4)
    // overwrites filler f4 with "changed".
    for (int k = 7; k <= 210; ++k) t.Fields.push_back(Filler(k));
    auto at = [&](int k) -> FieldData& { return t.Fields[static_cast<size_t>(k - 1)]; };
    at(4) = Field("changed", 8);
    for (int k : {9, 10, 12, 13, 21, 209, 210}) at(k) = TextField("t" + std::to_string(k));
    at(8) = TextField("name");
    at(25) = Field("lon", 6);
    at(26) = Field("lat", 6);
    at(29) = Field("state", 11, 2);
    at(139) = Field("flags", 11, 1);
    at(206) = Field("cur", 1);
    at(207) = Field("curtime", 8);
    at(208) = Field("upd", 8);
    for (const auto& o : d.Objects) {
      at(5).Texts.emplace_back(o.NumberText);
      at(6).Texts.emplace_back(o.TypeO);
      at(4).Numbers.push_back(o.Changed);
      at(8).Texts.emplace_back(o.Name);
      at(9).Texts.emplace_back(o.Street);
      at(10).Texts.emplace_back(o.Building);
      at(12).Texts.emplace_back(o.House);
      at(13).Texts.emplace_back(o.Phone);
      at(21).Texts.emplace_back(o.Type);
      at(209).Texts.emplace_back(o.SensorId);
      at(210).Texts.emplace_back(o.SensorPlace);
      at(25).Reals.push_back(o.Lon);
      at(26).Reals.push_back(o.Lat);
      // State is two bytes whose second byte depends on Inactive. Flags is one byte chosen by
      // Selected. Both lengths match the widths given at 468 and 469.
      at(29).Texts.emplace_back(std::string(1, '\x01') + (o.Inactive ? '\x41' : '\x01'));
      at(139).Texts.emplace_back(std::string(1, o.Selected ? '\x25' : '\x05'));
      at(206).Numbers.push_back(o.State);
      at(207).Numbers.push_back(o.StateTime);
      at(208).Numbers.push_back(o.Updated);
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::string ObjectTextChange(const DataSet& d, size_t row, const std::string& field,
                             const std::string& text) {
  // Builds a change to one text field of one object row, sent as message kind 2 followed by the
  // built bytes.
  const Bytes b = BuildRowChange("object", static_cast<int32_t>(row),
                                 static_cast<int32_t>(d.Objects.size()),
                                 {{field, SlotValue(text, kTextSlot)}});
  return Le32(2) + std::string(b.begin(), b.end());
}

std::string Deletion(const std::string& table, int32_t number) {
  // A nine-byte slot holds the name's length in the first byte, then the name, then zero padding.
  // For "otvl" that is 0x04, four letters and four zeros. The message is kind 3, the slot, then
  // the row number.
  std::string slot(9, '\0');
  slot[0] = static_cast<char>(table.size());
  slot.replace(1, table.size(), table);
  return Le32(3) + slot + Le32(number);
}

// ---- expected answers -----------------------------------------------------------------------

namespace {

std::string Coordinate(float v) {
  char buf[64];
  // Six decimals, with any comma turned back into a dot. -0.5f gives "-0.500000" and 1e-7f gives
  // "0.000000".
  std::snprintf(buf, sizeof buf, "%3.6f", static_cast<double>(v));
  std::string s = buf;
  for (char& c : s)
    if (c == ',') c = '.';
  return s;
}

// A JSON string of a table text, or null when it is empty.
std::string TextOrNull(const std::string& cp) {
  // Text is converted to UTF-8 and then JSON-escaped. An empty value becomes JSON null, whereas
  // Text below always yields a quoted string.
  return cp.empty() ? "null" : "\"" + JsonEsc(Cp1251ToUtf8(cp)) + "\"";
}
std::string Text(const std::string& cp) { return "\"" + JsonEsc(Cp1251ToUtf8(cp)) + "\""; }

const PersonRow* FindPerson(const DataSet& d, int32_t number) {
  for (const auto& p : d.Persons)
    if (p.Number == number) return &p;
  return nullptr;
}

// Persons of an object: its links in table order whose person exists.
std::vector<const PersonRow*> PersonsOf(const DataSet& d, int32_t object) {
  // Links are taken in table order. Links to missing persons or to numbers below 1 are skipped,
  // and repeated links give repeated entries. Object 101 yields persons 201 and 203, link 306
  // being dropped, while object 104 yields person 202 twice.
  std::vector<const PersonRow*> out;
  for (const auto& l : d.Links) {
    if (l.Object != object || l.Person < 1) continue;
    if (const PersonRow* p = FindPerson(d, l.Person)) out.push_back(p);
  }
  return out;
}

const ObjectRow* FindSelected(const DataSet& d, int32_t id) {
  // Returns null both for an absent number and for an unselected object.
  for (const auto& o : d.Objects)
    if (o.Number == id && o.Selected) return &o;
  return nullptr;
}

// Status is State plus 1, computed in 64 bits, so State -1 gives "0".
std::string Status(const ObjectRow& o) { return std::to_string(static_cast<int64_t>(o.State) + 1); }
// Multiplies in 64 bits, so 4000000000 s gives "4000000000000" without 32-bit overflow.
std::string Ms(uint32_t seconds) { return std::to_string(static_cast<uint64_t>(seconds) * 1000); }

}  // namespace

std::string CoordinateText(float v) { return Coordinate(v); }
std::vector<const PersonRow*> PersonsOfObject(const DataSet& d, int32_t object) {
  return PersonsOf(d, object);
}
const ObjectRow* SelectedObject(const DataSet& d, int32_t id) { return FindSelected(d, id); }

std::string ExpectedObjects(const DataSet& d, const std::string& public_address) {
  std::string out = "[";
  bool first = true;
  for (const auto& o : d.Objects) {
    // Unselected objects never appear in any answer.
    if (!o.Selected) continue;
    if (!first) out += ',';
    first = false;
    const int64_t unix_seconds =
        std::max<int64_t>(0, static_cast<int64_t>(o.Changed) + 946684800 - 8 * 3600);
    out += "{\"passport\":{\"object_id\":\"" + std::to_string(o.Number) + "\"";
    out += ",\"update_date\":" + std::to_string(unix_seconds);
    out += std::string(",\"object_state\":\"") + (o.Inactive ? "NotActive" : "Active") + "\"";
    out += ",\"name\":" + Text(o.Name);
    out += ",\"area_code\":null,\"postcode\":null,\"fias\":null,\"kladr\":null";
    out += ",\"addr\":" + Text(o.Street + " " + o.House);
    // A coordinate of exactly zero becomes null. Any other value, even 1e-7, becomes a quoted
    // six-decimal string.
    out += ",\"longitude\":" + (o.Lon == 0 ? std::string("null") : "\"" + Coordinate(o.Lon) + "\"");
    out += ",\"latitude\":" + (o.Lat == 0 ? std::string("null") : "\"" + Coordinate(o.Lat) + "\"");
    out += ",\"type\":" + TextOrNull(o.Type);
    out += ",\"phone\":" + TextOrNull(o.Phone);
    out += ",\"serviceorg\":null,\"serviceorg_phone\":null,\"tech_man\":null,\"operator\":null,"
           "\"manager\":null,\"keys\":null";
    out += ",\"pictures\":[";
    bool first_pic = true;
    for (const auto& p : d.Pictures) {
      if (p.Object != o.Number) continue;
      if (!first_pic) out += ',';
      first_pic = false;
      const std::string id = std::to_string(p.Number);
      out += "{\"pic_id\":\"" + id + "\",\"url\":\"http://" + public_address +
             "/GetPicture&n=" + id + "\",\"text\":" + TextOrNull(p.Caption) + "}";
    }
    out += "],\"resp_persons\":[";
    bool first_person = true;
    for (const PersonRow* p : PersonsOf(d, o.Number)) {
      if (!first_person) out += ',';
      first_person = false;
      out += "{\"pers_id\":\"" + std::to_string(p->Number) + "\"";
      // The fullname key is left out entirely for an unnamed person, whereas the other person
      // fields become null when empty.
      if (!p->FullName.empty()) out += ",\"fullname\":" + Text(p->FullName);
      out += ",\"home_phone\":" + TextOrNull(p->Home);
      out += ",\"work_phone\":" + TextOrNull(p->Work);
      out += ",\"mobile_phone\":" + TextOrNull(p->Mobile);
      out += ",\"position\":" + TextOrNull(p->Position) + "}";
    }
    out += "]}}";
  }
  return out + "]";
}

std::string SoapEnvelope(const std::string& answer) {
  return std::string(
             "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
             "xmlns:ns=\"") +
         kSpiNamespace + "\"><soapenv:Header/><soapenv:Body>" + answer +
         "</soapenv:Body></soapenv:Envelope>";
}

std::string ExpectedSpiList(const DataSet& d) {
  std::string out = "<ns:GetObjectsRes>";
  // Elements are built in the single-byte code page and only the finished envelope is converted.
  // XmlEsc only adds ASCII, so escaping before conversion gives the same result.
  for (const auto& o : d.Objects)
    if (o.Selected)
      out += "<Obj id=\"" + std::to_string(o.Number) + "\" tsLastUpdate=\"" + Ms(o.Updated) +
             "\"/>";
  return Cp1251ToUtf8(SoapEnvelope(out + "</ns:GetObjectsRes>"));
}

std::string ExpectedSpiDescriptions(const DataSet& d, const std::vector<int32_t>& ids,
                                    const Company& company) {
  std::string out = "<ns:GetObjectsRes>";
  // Objects follow the order of the requested ids. Ids that are absent or unselected are skipped
  // without any placeholder.
  for (int32_t id : ids) {
    const ObjectRow* o = FindSelected(d, id);
    if (o == nullptr) continue;
    out += "<ObjDesc id=\"" + std::to_string(id) + "\" name=\"" + XmlEsc(o->Name) +
           "\" type=\"" + XmlEsc(o->Type) + "\" address=\"" +
           XmlEsc(o->Street + " " + o->Building + " " + o->House) + "\" lat=\"" +
           Coordinate(o->Lat) + "\" lon=\"" + Coordinate(o->Lon) + "\">";
    for (const PersonRow* p : PersonsOf(d, id))
      out += "<Contacts fio=\"" + XmlEsc(p->FullName) + "\" phone=\"" + XmlEsc(p->Mobile) +
             "\" addInfo=\"" + XmlEsc(p->Position) + "\"/>";
    // The maintainer fields go through the same conversion, so they must already be in the
    // single-byte code page.
    out += "<Maintainer name=\"" + XmlEsc(company.Name) + "\" phone=\"" + XmlEsc(company.Phone) +
           "\" address=\"" + XmlEsc(company.Address) + "\"/></ObjDesc>";
  }
  return Cp1251ToUtf8(SoapEnvelope(out + "</ns:GetObjectsRes>"));
}

std::string ExpectedSpiStates(const DataSet& d, const std::vector<int32_t>& ids) {
  std::string out = std::string("<ns:GetCurrentStateRes xmlns:ns=\"") + kSpiNamespace + "\">";
  for (int32_t id : ids) {
    const ObjectRow* o = FindSelected(d, id);
    if (o == nullptr) continue;
    const std::string s = Status(*o), ts = Ms(o->StateTime);
    // The Status code and the Sensor's Code id are the same value, and so are both ts attributes.
    out += "<ObjState id=\"" + std::to_string(id) + "\"><Status code=\"" + s + "\" ts=\"" + ts +
           "\"/><Sensor id=\"" + XmlEsc(o->SensorId) + "\" location=\"" + XmlEsc(o->SensorPlace) +
           "\"><Code id=\"" + s + "\" ts=\"" + ts + "\"/></Sensor></ObjState>";
  }
  return Cp1251ToUtf8(SoapEnvelope(out + "</ns:GetCurrentStateRes>"));
}

std::string ExpectedSpiAck(const DataSet& d, int32_t id) {
  // Unlike the other SOAP answers, this one does not check Selected. An unknown id gives "".
  for (const auto& o : d.Objects) {
    if (o.Number != id) continue;
    return Cp1251ToUtf8(SoapEnvelope(std::string("<ns:SendAckRes xmlns:ns=\"") + kSpiNamespace +
                                     "\"><ObjState id=\"" + std::to_string(id) +
                                     "\"><Status code=\"" + Status(o) + "\" ts=\"" +
                                     Ms(o.StateTime) + "\"/></ObjState></ns:SendAckRes>"));
  }
  return "";
}

std::string ExpectedAckCommand(const DataSet& d, int32_t id, const std::string& user) {
  for (const auto& o : d.Objects) {
    if (o.Number != id) continue;
    // Only the quote, backslash and slash in the name and user are escaped. The name and the fixed
    // description stay in the single-byte code page, so the command is not converted to UTF-8.
    const std::string message = "{\"ty\":\"7F01\",\"so\":{\"sy:by\":\"" + o.TypeO +
                                "\",\"nu:in\":\"" + o.NumberText +
                                "\",\"co:st,4\":\"0077\",\"cl:wo\":\"32\",\"na:st\":\"" +
                                JsonEsc(o.Name) + "\",\"de:st\":\"" +
                                Utf8ToCp1251("Отправлен наряд в МЧС") + "\",\"us:st\":\"" +
                                JsonEsc(user) + "\"}}";
    return "{\"$c$\":\"netwritesoobe\",\"command\":\"netwritesoobe\",\"data\":[" + message + "]}";
  }
  return "";
}

// ---- the bridge -----------------------------------------------------------------------------

Bridge::Bridge(DataSet data, BridgeConfig config)
    : data_(std::move(data)), config_(std::move(config)) {
  // The message-server double listens on an ephemeral loopback UDP port and serves the tables
  // built from data_.
  auto socket = OpenUdpSocket("127.0.0.1", 0);
  if (socket == nullptr) throw std::runtime_error("no UDP socket for the double");
  server_ = std::make_unique<MsgServer>(std::move(socket), SystemClock::Instance());
  server_->SetTables(BuildTables(data_), /*compressed=*/true);
  server_->Start();
  http_port_ = FreeTcpPort();
  std::ofstream ini(dir_.path() / "setup.ini");
  // A nonzero ServerPort replaces the double's real port in setup.ini.
  const uint16_t server_port =
      config_.ServerPort != 0 ? config_.ServerPort : server_->LocalEndpoint().Port;
  // ExtraMain comes right after the MESOn line, so its keys fall inside [main]. ExtraIni follows
  // it and can open further sections.
  ini << "[ServerHost]\nAddress=127.0.0.1\nPort=" << server_port << "\n"
      << "[main]\nIP=" << config_.PublicIp << "\nPort=" << http_port_
      << "\nUserName=" << config_.UserName << "\nPassword=" << config_.Password
      << "\ncompanyName=" << config_.Maintainer.Name
      << "\ncompanyPhone=" << config_.Maintainer.Phone
      << "\ncompanyAddress=" << config_.Maintainer.Address << "\nBGOn=" << config_.BgOn
      << "\nMESOn=" << config_.MesOn << "\n"
      << config_.ExtraMain << config_.ExtraIni;
}

Bridge::~Bridge() {
  // The child is killed and reaped before the server it talks to is stopped.
  process_.reset();
  server_->Stop();
}

void Bridge::Launch() {
  // Resetting first kills and reaps any earlier child before a new one is started in the same
  // directory.
  process_.reset();
  process_ = std::make_unique<Process>(
      dir_.path(),
      std::vector<std::string>{config_.Binary.empty() ? AB_BINARY : config_.Binary, "--headless"},
      config_.Env,
      config_.MergeStderr);
}

bool Bridge::WaitReady(std::chrono::milliseconds limit, size_t from) {
  const auto end = Clock::now() + limit;
  const bool lines = process_->ReadUntil(
      [&](const std::string& t) {
        // Only output after offset from counts, so a relaunch can skip what the previous run
        // printed. Readiness needs the first marker, then at least four occurrences of the second
        // after it, one for each table BuildTables makes.
        if (t.size() < from) return false;
        const std::string fresh = t.substr(from);
        const size_t connected = fresh.find("Соединение установлено");
        return connected != std::string::npos &&
               Occurrences(fresh.substr(connected), "Загружена таблица") >= 4;
      },
      limit);
  if (!lines) return false;
  // Then polls /ready every 50 ms with whatever is left of the overall limit.
  return WaitFor([&] { return HttpAnswers(); },
                 std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()), 50ms);
}

// Any parsed response counts as an answer, whatever its status.
bool Bridge::HttpAnswers() { return Http(http_port_, "GET", "/ready", "", {}, 5s).Answered; }
// True only when the TCP connect itself fails.
bool Bridge::HttpRefused() { return !Http(http_port_, "GET", "/ready", "", {}, 5s).Connected; }

HttpReply Bridge::Get(const std::string& target, const std::string& body,
                      std::chrono::milliseconds limit) {
  return Http(http_port_, "GET", target, body, {}, limit);
}

HttpReply Bridge::Spi(const std::string& body, const std::string& user,
                      const std::string& password) {
  // Uses HTTP Basic authentication, the Base64 of user and password joined by a colon.
  return Http(http_port_, "POST", "/spi", body,
              {{"Authorization", "Basic " + Base64(user + ":" + password)},
               {"Content-Type", "text/xml; charset=utf-8"}});
}

std::string Bridge::PublicAddress() const {
  return config_.PublicIp + ":" + std::to_string(http_port_);
}

std::string Bridge::DiagnosticLog() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A missing logs directory sets ec and gives an empty log. Files whose names start with "udpc_"
  // are joined in sorted path order.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "logs", ec))
    if (e.path().filename().string().rfind("udpc_", 0) == 0) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

std::vector<int> Bridge::DisconnectionCodes() const {
  const std::string log = DiagnosticLog();
  const std::string mark = "disconnected, code ";
  std::vector<int> out;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
    out.push_back(std::atoi(log.c_str() + at + mark.size()));
  return out;
}

std::vector<std::string> Bridge::Received(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& m : server_->Messages())
    if (JsonGetValue(m.Text, "$c$") == name) out.push_back(m.Text);
  return out;
}

std::vector<std::string> Bridge::MapRequests() {
  std::vector<std::string> out;
  for (const auto& m : Received("getfile"))
    if (JsonGetValue(m, "nameinserv").rfind("maps\\", 0) == 0) out.push_back(m);
  return out;
}

int EventConsumer::Poll(Bridge& bridge, std::chrono::milliseconds limit) {
  ++Polls;
  // Sends events_date in date mode, otherwise inc_counter, in both cases carrying the value taken
  // from the last element of the previous non-empty answer.
  const std::string body = ByDate ? "{\"events_date\":" + std::to_string(LastDate) + "}"
                                  : "{\"inc_counter\":" + std::to_string(Last) + "}";
  const HttpReply r = bridge.Get("/GetEvents", body, limit);
  // Any failure, non-200 status or body that is not a bracketed array counts as unanswered and
  // returns -1. "[]" returns 0.
  if (!r.Answered || r.Status != 200 || r.Body.size() < 2 || r.Body.front() != '[' ||
      r.Body.back() != ']') {
    ++Unanswered;
    return -1;
  }
  std::string rest = r.Body.substr(1, r.Body.size() - 2);
  std::string answer = body + " ->";
  int n = 0;
  for (std::string e = JsonNextElement(rest); !e.empty(); e = JsonNextElement(rest)) {
    const int64_t counter = std::stoll(JsonGetValue(e, "inc_counter"));
    Counters.push_back(counter);
    Entries.push_back(e);
    // Last and LastDate end up as the values of the final element, so the next poll starts after
    // it.
    Last = counter;
    LastDate = std::stoll(JsonGetValue(e, "event_date"));
    answer += " " + std::to_string(counter);
    ++n;
  }
  // Only non-empty answers are logged, each as the request body followed by the counters received.
  if (n > 0) Answers.push_back(answer);
  return n;
}

}  // namespace ab::e2e
