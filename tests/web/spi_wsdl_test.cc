// The published WSDL: served at /spi?wsdl behind the service's credentials, naming the
// configured namespace and endpoint, and a schema strict enough to tell a wrong answer.

#include "web/spi_wsdl.h"

#include <gtest/gtest.h>

#include "fake_context.h"
#include "spi_schema.h"
#include "support/temp_dir.h"
#include "web/spi_service.h"
#include "web/web_api.h"

namespace ab {
namespace {

using test::Cp;

// The fixture sets the HTTP credentials, the public address and one object row. The tests expect
// that row in a list answer as id 7 with tsLastUpdate 2000.
class SpiWsdlTest : public ::testing::Test {
 protected:
  SpiWsdlTest() : api_(ctx_) {
    ctx_.Config.HttpUserName = "admin";
    ctx_.Config.HttpPassword = "qlumb";
    ctx_.Config.PublicAddress = "10.0.0.5:8090";
    int32_t row = ctx_.Objects.AddRow(7);
    ctx_.Objects.Cell(row, 139).Raw = {0x20};
    ctx_.Objects.Cell(row, 208).Cardinal = 2;
  }
  // Each call goes through HandleRequest as a whole, so the credential check, counting and logging
  // all apply. The credentials default to the configured ones.
  HttpAnswer Call(const std::string& method, const std::string& query, const std::string& body,
                  const std::string& user = "admin", const std::string& password = "qlumb") {
    HttpRequest r;
    r.Method = method;
    r.Path = "/spi";
    r.Query = query;
    r.Body = body;
    r.UserName = user;
    r.Password = password;
    r.RemoteAddress = "192.0.2.7";
    return api_.HandleRequest(r);
  }

  test::FakeContext ctx_;
  WebApi api_;
};

// The request binds its ns prefix to urn:x, yet the answers carry the configured namespace, as the
// second test shows.
const std::string kListRequest =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:ns=\"urn:x\"><soapenv:Body><ns:GetObjectsReq/></soapenv:Body></soapenv:Envelope>";

// Only GET or HEAD with a query of exactly "wsdl", in either case, by the right user, gets the
// WSDL.
TEST_F(SpiWsdlTest, ServedWithTheServiceCredentialsAndNotCounted) {
  struct Case {
    std::string method, query, user;
    bool wsdl;
  };
  const Case cases[] = {
      {"GET", "wsdl", "admin", true},   {"HEAD", "WSDL", "admin", true},
      {"GET", "wsdl", "other", false},  {"GET", "wsdl=1", "admin", false},
      {"POST", "wsdl", "admin", false},  // a request of the service, query ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " ?" + c.query + " as " + c.user);
    // The password always defaults to the right one, so "other" fails on the user alone.
    HttpAnswer a = Call(c.method, c.query, "", c.user);
    if (c.wsdl) {
      EXPECT_EQ(a.ContentType, "text/xml; charset=utf-8");
      EXPECT_TRUE(a.Body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
      EXPECT_NE(a.Body.find("<soap:address location=\"http://10.0.0.5:8090/spi\"/>"),
                std::string::npos);
    } else {
      EXPECT_EQ(a.Body.find("wsdl:definitions"), std::string::npos);
    }
  }
  // The two WSDL answers and the denied request leave the request counter as it was.
  EXPECT_EQ(ctx_.Figures.MesRequests.load(), 2);  // ?wsdl=1 and the POST
  EXPECT_EQ(ctx_.StatusLines.size(), 1u);         // the wrong user
  // A SOAP request with a query is answered as without one.
  EXPECT_NE(Call("POST", "wsdl", kListRequest).Body.find("<Obj id=\"7\" tsLastUpdate=\"2000\"/>"),
            std::string::npos);
}

TEST_F(SpiWsdlTest, ConfiguredNamespaceIsTheOneAnsweredAndPublished) {
  // The ack request leaves its ns prefix unbound; the test expects an ack answer from it all the
  // same.
  const std::string ack =
      "<soapenv:Envelope><soapenv:Body><ns:SendAckReq id=\"7\"/></soapenv:Body></soapenv:Envelope>";
  struct Case {
    std::string configured;  // Windows-1251
    std::string written;     // UTF-8, escaped
  };
  const Case cases[] = {
      {"urn://mchs.example/services/spi/types/1.1", "urn://mchs.example/services/spi/types/1.1"},
      {Cp("urn:ведомство:x?a=1&b=\"2\""), "urn:ведомство:x?a=1&amp;b=&quot;2&quot;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    ctx_.Config.SpiNamespace = c.configured;
    std::string wsdl = Call("GET", "wsdl", "").Body;
    // In the second case the configured text is converted to UTF-8 and escaped, so "&b=\"2\"" is
    // written as "&amp;b=&quot;2&quot;".
    EXPECT_NE(wsdl.find("targetNamespace=\"" + c.written + "\""), std::string::npos) << wsdl;
    std::string answer = Call("POST", "", kListRequest).Body;
    EXPECT_TRUE(answer.starts_with(
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:ns=\"" + c.written + "\">"))
        << answer;
    // The ack answer declares ns on itself, whereas the list answer declares it on the envelope.
    EXPECT_NE(Call("POST", "", ack).Body.find("<ns:SendAckRes xmlns:ns=\"" + c.written + "\">"),
              std::string::npos);
  }
  // Checking against the schema needs an external xmllint; without it only the text checks above
  // have run.
  if (!test::XmllintAvailable()) GTEST_SKIP() << "xmllint not installed";
  ctx_.Config.SpiNamespace = cases[0].configured;
  test::TempDir dir;
  test::SpiSchemaCheck schema(dir.path(), Call("GET", "wsdl", "").Body, cases[0].written);
  std::string why;
  // Validate returns 0 for a document the WSDL's schema accepts, and otherwise puts the reason in
  // why.
  EXPECT_EQ(schema.Validate(Call("POST", "", kListRequest).Body, &why), 0) << why;
}

// The schema must reject what the service never writes, or validating answers proves nothing.
TEST_F(SpiWsdlTest, SchemaTellsWrongAnswersFromRightOnes) {
  if (!test::XmllintAvailable()) GTEST_SKIP() << "xmllint not installed";
  const std::string ns = kSpiTypesNamespace;
  test::TempDir dir;
  // The WSDL is built directly here, so the endpoint given does not matter to the schema.
  test::SpiSchemaCheck schema(dir.path(), SpiWsdl(ns, "http://h:1/spi"), ns);
  auto envelope = [&](const std::string& element) {
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:ns=\"" +
           ns + "\"><soapenv:Header/><soapenv:Body>" + element +
           "</soapenv:Body></soapenv:Envelope>";
  };
  // desc_tail closes an ObjDesc with the Maintainer element that the "maintainer missing" case
  // shows is required.
  const std::string desc_tail =
      "<Maintainer name=\"\" phone=\"\" address=\"\"/></ObjDesc></ns:GetObjectsRes>";
  struct Case {
    const char* what;
    std::string element;
    bool valid;
  };
  // The accepted cases cover a time far beyond 32 bits, an empty list, a negative id and blank
  // texts. The rejected ones cover a non-numeric time, a comma in a coordinate, a missing element,
  // a namespace-qualified child, a state without a sensor and an unknown answer.
  const Case cases[] = {
      {"list", "<ns:GetObjectsRes><Obj id=\"1\" tsLastUpdate=\"4294967295000\"/></ns:GetObjectsRes>",
       true},
      {"empty list", "<ns:GetObjectsRes></ns:GetObjectsRes>", true},
      {"description",
       "<ns:GetObjectsRes><ObjDesc id=\"1\" name=\"a\" type=\"\" address=\"  \" lat=\"0.000000\" "
       "lon=\"-0.500000\"><Contacts fio=\"\" phone=\"\" addInfo=\"\"/>" + desc_tail,
       true},
      {"ack", "<ns:SendAckRes xmlns:ns=\"" + ns +
                  "\"><ObjState id=\"-5\"><Status code=\"0\" ts=\"0\"/></ObjState></ns:SendAckRes>",
       true},
      {"time not a number", "<ns:GetObjectsRes><Obj id=\"1\" tsLastUpdate=\"x\"/></ns:GetObjectsRes>",
       false},
      {"coordinate with a comma",
       "<ns:GetObjectsRes><ObjDesc id=\"1\" name=\"a\" type=\"\" address=\"\" lat=\"0,000000\" "
       "lon=\"1.000000\">" + desc_tail,
       false},
      {"maintainer missing",
       "<ns:GetObjectsRes><ObjDesc id=\"1\" name=\"a\" type=\"\" address=\"\" lat=\"0.000000\" "
       "lon=\"1.000000\"></ObjDesc></ns:GetObjectsRes>",
       false},
      {"qualified child", "<ns:GetObjectsRes><ns:Obj id=\"1\" tsLastUpdate=\"1\"/></ns:GetObjectsRes>",
       false},
      {"state without sensor",
       "<ns:GetCurrentStateRes xmlns:ns=\"" + ns +
           "\"><ObjState id=\"1\"><Status code=\"1\" ts=\"1\"/></ObjState></ns:GetCurrentStateRes>",
       false},
      {"unknown answer", "<ns:Other/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(schema.Validate(envelope(c.element), &why) == 0, c.valid) << why;
  }
  // The same empty list is rejected once its namespace is swapped, so the schema is bound to its
  // namespace.
  std::string other_ns = envelope("<ns:GetObjectsRes></ns:GetObjectsRes>");
  other_ns.replace(other_ns.find(ns), ns.size(), "urn:other");
  EXPECT_NE(schema.Validate(other_ns), 0);
}

}  // namespace
}  // namespace ab
