// The web layer without sockets: arbitrary bytes through the request parser with the server's
// own limits and budget, cut into pieces as a connection would deliver them, then routing and
// every resource over small filled tables. Beyond memory errors it checks that the parser keeps
// its bounds and gives every budget byte back, that nothing written to the daily log or the
// memo holds a control byte, and that an answer stays small.
// Input: one byte for the piece size (0: all at once), the rest is what the client sends.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "web/fake_context.h"
#include "web/http_server.h"
#include "web/request_parser.h"
#include "web/web_api.h"

namespace {

using ab::test::Cp;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "web_request_fuzz: %s\n", what);
    std::abort();
  }
}

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// The controller as the resources see it, keeping nothing between runs. The link answers at
// once: a poll brings a package, an awaited file is there, so no run waits on the clock.
class FuzzContext final : public ab::test::FakeContext {
 public:
  void WriteDailyLog(std::string_view text) override {
    Check(!HasControlByte(text), "control byte in a daily-log entry");
  }
  void AddStatusLine(std::string_view text) override {
    Check(!HasControlByte(text), "control byte in a status line");
  }
  bool PushOutQueue(std::string_view) override { return true; }
  void PollNow() override {
    Bg.Pack = R"({"zap":[{"event_date":1700000100,"inc_counter":8,"t":"next"}]})";
    Bg.PackReady = true;
  }
  void SetAwaitedFile(const std::string&) override {}
  bool FileArrived() override { return true; }
};

struct Fixture {
  Fixture() : dir(std::filesystem::temp_directory_path() / ("web_fuzz_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir / "temp");
    std::ofstream(dir / "temp" / "plan1.png", std::ios::binary) << "\x89PNG";
    ctx.Config.WorkDir = dir;
    ctx.Config.PublicAddress = "10.0.0.5:8090";
    ctx.Config.HttpUserName = "spi";
    ctx.Config.HttpPassword = "s3cret";
    ctx.Config.CompanyName = Cp("Охрана");

    auto& o = ctx.Objects;
    o.FieldNames = {{"name", 8}, {"typeo", 30}, {"number", 31}};
    int32_t a = o.AddRow(101);
    o.Cell(a, 139).Raw = {0x21};
    o.Cell(a, 4).DateTime = 45356.5;
    o.Cell(a, 29).Raw = {0x00, 0x40};
    o.SetText(a, 8, Cp("Склад \"Север\"\n1"));
    o.SetText(a, 9, Cp("ул. Ленина"));
    o.Cell(a, 25).Float = 37.5f;
    o.SetText(a, 30, "3");
    o.SetText(a, 31, "0101");
    int32_t b = o.AddRow(102);
    o.Cell(b, 139).Raw = {0x20};
    o.SetText(b, 8, "C:\\dir");

    int32_t pic = ctx.Pictures.AddRow(11);
    ctx.Pictures.SetText(pic, 8, "plan1.png");
    ctx.Pictures.SetText(pic, 9, Cp("План"));
    ctx.Pictures.SetText(ctx.Pictures.AddRow(12), 8, "..\\setup.ini");

    int32_t p = ctx.Persons.AddRow(31);
    ctx.Persons.SetText(p, 7, Cp("Иванов И.И."));
    ctx.MinObjectRecord = 101;
    ctx.ObjectPictures = {{1, 2}, {}};
    ctx.ObjectPersons = {{1}, {}};
    api = std::make_unique<ab::WebApi>(ctx);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::filesystem::path dir;
  FuzzContext ctx;
  std::unique_ptr<ab::WebApi> api;
  const ab::HttpServerLimits limits;
  ab::RequestBudget budget{limits.RequestBufferBudget};
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = Shared();
  if (size == 0) return 0;
  const size_t step = data[0] == 0 ? size : data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Each run starts from the same cursor: a package waiting.
  f.ctx.Bg.Count = 10;
  f.ctx.Bg.Position = 7;
  f.ctx.Bg.DateTime = 1700000000;
  f.ctx.Bg.Pack = R"({"zap":[{"event_date":1700000000,"inc_counter":7,"t":"x"}]})";
  f.ctx.Bg.PackReady = true;

  using Result = ab::RequestParser::Result;
  {
    ab::RequestParser parser({f.limits.HeaderLimit, f.limits.BodyLimit}, &f.budget);
    Result r = Result::kNeedMore;
    while (r == Result::kNeedMore && !bytes.empty()) {
      const size_t n = std::min(step, bytes.size());
      r = parser.Feed(bytes.substr(0, n));
      bytes.remove_prefix(n);
      Check(parser.Held() <= 2 * f.limits.HeaderLimit + f.limits.BodyLimit, "parser over bound");
      Check(f.budget.InUse() == parser.Held(), "budget and parser disagree");
    }
    if (r == Result::kNeedMore) r = parser.FinishInput();
    if (r == Result::kRefused) {
      const int s = parser.RefusalStatus();
      Check(s == 400 || s == 413 || s == 431 || s == 503, "unknown refusal");
    }
    if (r == Result::kComplete && parser.HandledMethod() &&
        parser.Authorization() != ab::AuthKind::kOther) {
      ab::HttpRequest& request = parser.Request();
      request.RemoteAddress = "192.0.2.1";
      try {
        ab::HttpAnswer a = f.api->HandleRequest(request);
        Check(a.BodyText().size() <= 64 * 1024, "answer larger than the tables allow");
      } catch (const std::exception&) {
        // Becomes status 500 with the message, as the server does.
      }
    }
  }
  Check(f.budget.InUse() == 0, "budget bytes not given back");
  return 0;
}
