// A generated SOAP client against the running driver: python3-zeep loads the WSDL served at
// /spi?wsdl with the service's credentials, calls the three operations at the endpoint the
// WSDL names, and its parsed answers equal the tables; the acknowledgement reaches the double.
// Every answer the driver gives is valid against the schema of that WSDL.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

#include "e2e_fixture.h"
#include "web/spi_schema.h"

namespace ab::e2e {
namespace {

const std::string kNamespace = "urn://mchs.example/services/spi/types/1.1";

// The public IP becomes the host in the WSDL's endpoint location. The namespace line must match
// kNamespace, because every request envelope below binds its ns prefix to it.
BridgeConfig Config() {
  BridgeConfig c;
  c.PublicIp = "127.0.0.1";  // the endpoint the WSDL names, which the client calls
  c.ExtraMain = "SpiNamespace=" + kNamespace + "\n";
  return c;
}

// Runs the command through the shell and returns everything it wrote to standard output. An empty
// result means either no output or a failed popen. pclose is the deleter, so the child is waited
// for when the pipe goes out of scope.
std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  return out;
}

// Joins the values with tabs and ends the line with a newline. For example, Line({"Obj", "101",
// "5000"}) gives "Obj\t101\t5000\n", the line format the zeep script's output is compared against.
std::string Line(std::initializer_list<std::string> values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : "\t") + v;
  return out + "\n";
}

class SpiWsdlEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_.Launch();
    ASSERT_TRUE(bridge_.WaitReady(60s)) << bridge_.Proc().Text();
  }
  // Wraps a request body in a SOAP 1.1 envelope whose ns prefix is bound to kNamespace, so that
  // ns:GetObjectsReq and the other operations resolve in the driver's namespace.
  std::string Envelope(const std::string& request) {
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:ns=\"" +
           kNamespace + "\"><soapenv:Body>" + request + "</soapenv:Body></soapenv:Envelope>";
  }
  HttpReply Wsdl(const std::string& user, const std::string& password) {
    return Http(bridge_.HttpPort(), "GET", "/spi?wsdl", "",
                {{"Authorization", "Basic " + Base64(user + ":" + password)}});
  }

  // Built from SampleData and Config before SetUp launches it, so each test gets a fresh driver.
  Bridge bridge_{SampleData(), Config()};
};

TEST_F(SpiWsdlEndToEndTest, EveryAnswerIsValidAgainstThePublishedSchema) {
  if (!test::XmllintAvailable()) GTEST_SKIP() << "xmllint not installed";
  const BridgeConfig& c = bridge_.Config();
  // With a wrong password, no WSDL body is handed out.
  EXPECT_EQ(Wsdl(c.UserName, "wrong").Body, "");
  const HttpReply wsdl = Wsdl(c.UserName, c.Password);
  ASSERT_EQ(wsdl.Status, 200);
  EXPECT_EQ(wsdl.Header("Content-Type"), "text/xml; charset=utf-8");
  // The location must carry the actual HTTP port, because the zeep client calls whatever endpoint
  // the WSDL names.
  EXPECT_NE(wsdl.Body.find("location=\"http://127.0.0.1:" + std::to_string(bridge_.HttpPort()) +
                           "/spi\""),
            std::string::npos);
  test::SpiSchemaCheck schema(bridge_.Dir(), wsdl.Body, kNamespace);
  // Covers empty requests, several ids out of order, an id missing from the data (999) and an
  // acknowledgement. This validates both the filled and the empty shapes of each answer.
  const std::string requests[] = {
      "<ns:GetObjectsReq></ns:GetObjectsReq>",
      "<ns:GetObjectsReq><Obj id=\"104\"/><Obj id=\"103\"/><Obj id=\"101\"/></ns:GetObjectsReq>",
      "<ns:GetObjectsReq><Obj id=\"999\"/></ns:GetObjectsReq>",
      "<ns:GetCurrentStateReq><Obj id=\"102\"/><Obj id=\"101\"/><Obj id=\"104\"/>"
      "</ns:GetCurrentStateReq>",
      "<ns:GetCurrentStateReq></ns:GetCurrentStateReq>",
      "<ns:SendAckReq id=\"102\"/>",
  };
  for (const std::string& r : requests) {
    SCOPED_TRACE(r);
    const HttpReply answer = bridge_.Spi(Envelope(r), c.UserName, c.Password);
    ASSERT_FALSE(answer.Body.empty());
    std::string why;
    EXPECT_EQ(schema.Validate(answer.Body, &why), 0) << answer.Body << "\n" << why;
  }
}

TEST_F(SpiWsdlEndToEndTest, ZeepClientGetsTheTablesValues) {
  // zeep is looked for under the same interpreter path the script is later run with.
  if (std::system("/usr/bin/python3 -c 'import zeep' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-zeep not installed";
  }
  const BridgeConfig& c = bridge_.Config();
  const DataSet& d = bridge_.Data();
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge_.HttpPort()) + "/spi?wsdl";
  // The arguments are the WSDL URL, the user, the password, the namespace and the id to
  // acknowledge. 2>&1 puts any Python error into the compared text, so it shows up in the failure
  // message.
  const std::string got = Output("/usr/bin/python3 " AB_E2E_SOURCE_DIR "/spi_zeep_client.py '" +
                              url + "' '" + c.UserName + "' '" + c.Password + "' '" +
                              kNamespace + "' 104 2>&1");

  // The tables hold seconds, while the script prints milliseconds. The value is widened to 64 bits
  // before multiplying, so 4000000000 s gives 4000000000000 instead of wrapping.
  auto ms = [](uint32_t s) { return std::to_string(static_cast<uint64_t>(s) * 1000); };
  // Table text is CP1251, while zeep returns UTF-8.
  auto u = [](const std::string& cp) { return Cp1251ToUtf8(cp); };
  std::string expected;
  // GetObjects without ids gives one Obj line for each selected object, in table order.
  for (const ObjectRow& o : d.Objects) {
    if (o.Selected) expected += Line({"Obj", std::to_string(o.Number), ms(o.Updated)});
  }
  // Descriptions come in request order. An id that is not selected gives no lines. Each object is
  // followed by its contacts and then by the configured maintainer, whose fields are used as they
  // are, without conversion.
  for (int32_t id : {104, 103, 101}) {
    const ObjectRow* o = SelectedObject(d, id);
    if (o == nullptr) continue;
    expected += Line({"ObjDesc", std::to_string(id), u(o->Name), u(o->Type),
                      u(o->Street + " " + o->Building + " " + o->House), CoordinateText(o->Lat),
                      CoordinateText(o->Lon)});
    for (const PersonRow* p : PersonsOfObject(d, id)) {
      expected += Line({"Contacts", u(p->FullName), u(p->Mobile), u(p->Position)});
    }
    expected += Line({"Maintainer", c.Maintainer.Name, c.Maintainer.Phone, c.Maintainer.Address});
  }
  // Id 999 is absent from the data and adds nothing. The state code is the table state plus one,
  // and both the code and the time appear twice on each line.
  for (int32_t id : {102, 999, 101}) {
    const ObjectRow* o = SelectedObject(d, id);
    if (o == nullptr) continue;
    const std::string code = std::to_string(static_cast<int64_t>(o->State) + 1);
    expected += Line({"ObjState", std::to_string(id), code, ms(o->StateTime), u(o->SensorId),
                      u(o->SensorPlace), code, ms(o->StateTime)});
  }
  const ObjectRow& ack = *SelectedObject(d, 104);
  expected += Line({"Ack", "104", std::to_string(ack.State + 1), ms(ack.StateTime)});
  EXPECT_EQ(got, expected);

  // The acknowledgement reaches the server double asynchronously. The test waits up to 15 s for
  // it, then requires exactly the one expected command.
  EXPECT_TRUE(WaitFor([&] { return bridge_.Server().CountOf("netwritesoobe") >= 1; }, 15s));
  EXPECT_EQ(bridge_.Received("netwritesoobe"),
            std::vector<std::string>{ExpectedAckCommand(d, 104, c.UserName)});
}

}  // namespace
}  // namespace ab::e2e
